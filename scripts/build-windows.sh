#!/usr/bin/env bash
# Cross-builds Brevora for 64-bit Windows (Release) with mingw-w64, lays out a folder that runs on
# Windows as it stands, and makes the per-user installer with NSIS and the per-machine package (MSI)
# with wixl; with a code-signing certificate, signs the program and both installers.
#
# Usage: scripts/build-windows.sh [--qt DIR] [--build-dir DIR] [signing] [-DNAME=VALUE ...]
#   --qt DIR         a Qt 6 for mingw-w64 (the folder that holds lib/cmake/Qt6); without it the shared
#                    archive (../shared/toolchains/qt6.4.2-mingw-w64-x86_64.tar.xz, or
#                    $BREVORA_QT_MINGW_ARCHIVE) is unpacked once into .cache/ (or $BREVORA_CACHE_DIR)
#   --build-dir DIR  where to build (default build-windows-release/)
#   -D...            CMake options, such as the remote addresses (see README), as for the Linux build
#   --package-version V  the installers' version instead of the program's (the update test's newer build)
# Signing (Authenticode, SHA-256, with osslsigncode):
#   --sign-cert CHAIN.pem --sign-key KEY.pem   the code-signing certificate (then its authorities) and key
#   --sign-pkcs12 FILE.p12                     or both in one PKCS#12 file
#   --sign-pass-file FILE                      the password of the key or PKCS#12 file, if it has one
#   --timestamp URL                            an RFC 3161 time-stamp service to counter-sign with
#
# Makes <build>/Brevora/ (Brevora.exe with the Qt and mingw DLLs and Qt plugins it needs),
# <build>/Brevora-<version>-setup.exe and <build>/Brevora-<version>.msi.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/scripts/windows-common.sh"

qt_named=""
build="$root/build-windows-release"
cmake_args=()
signing=()
package_version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --qt) qt_named="$2"; shift 2 ;;
    --qt=*) qt_named="${1#--qt=}"; shift ;;
    --build-dir) build="$2"; shift 2 ;;
    --build-dir=*) build="${1#--build-dir=}"; shift ;;
    # Files by absolute paths: NSIS runs the signing of the uninstaller from a folder of its own.
    --sign-cert|--sign-key|--sign-pkcs12|--sign-pass-file) signing+=("$1" "$(realpath -m "$2")"); shift 2 ;;
    --timestamp) signing+=("$1" "$2"); shift 2 ;;
    --package-version) package_version="$2"; shift 2 ;;
    -D*) cmake_args+=("$1"); shift ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "Unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

ensure_packages "${BREVORA_WINDOWS_PACKAGES[@]}"
qt="$(qt_mingw_dir "$root" "$qt_named")"
windows_cmake_options "$root" "$qt"

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVORA_BUILD_TESTS=OFF -DBREVORA_BUILD_STANDIN=OFF \
  "${WINDOWS_CMAKE_OPTIONS[@]}" "${cmake_args[@]}" >/dev/null
cmake --build "$build" --target Brevora end-running machine-config
version="${package_version:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}"

# The runnable folder: the executable, the Qt plugins it loads, and every DLL that they need which
# Windows does not bring itself (Qt's and the mingw run time's), found by following their imports.
triple=x86_64-w64-mingw32
folder="$build/Brevora"
rm -rf "$folder"
mkdir -p "$folder"
# Copies keep their dates (-p), so that the installer is only made again when something changed.
"$triple-strip" -p --strip-unneeded -o "$folder/Brevora.exe" "$build/Brevora.exe"
# Only the plugins the program loads: the platform, its style, Schannel for TLS, SVG pictures (the
# configuration window's, through QPixmap), SVG icons and Windows' network list (whether the system
# has a network at all). Nothing reads .ico files through Qt, and Qt needs no certificate-only TLS
# backend beside Schannel.
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll
         imageformats/qsvg.dll iconengines/qsvgicon.dll networkinformation/qnetworklistmanager.dll)
for plugin in "${plugins[@]}"; do
  [ -f "$qt/plugins/$plugin" ] || { echo "The Qt for mingw in $qt has no plugins/$plugin" >&2; exit 1; }
  mkdir -p "$folder/$(dirname "$plugin")"
  cp -p "$qt/plugins/$plugin" "$folder/$plugin"
done
# Qt's own texts in Brazilian Portuguese, which the program loads from translations/ beside it.
mkdir -p "$folder/translations"
cp -p /usr/share/qt6/translations/qtbase_pt_BR.qm "$folder/translations/"
dll_dirs=("$qt/bin" "$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
          "$(dirname "$("$triple-g++-posix" -print-file-name=libwinpthread-1.dll)")")
find_dll() {
  local dir
  for dir in "${dll_dirs[@]}"; do
    # Windows looks names up without regard to letter case.
    local found
    found="$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)"
    [ -n "$found" ] && { echo "$found"; return 0; }
  done
  return 0
}
pending=("$folder/Brevora.exe")
for plugin in "${plugins[@]}"; do pending+=("$folder/$plugin"); done
while [ ${#pending[@]} -gt 0 ]; do
  file="${pending[0]}"
  pending=("${pending[@]:1}")
  while read -r dll; do
    [ -e "$folder/$dll" ] && continue
    source_dll="$(find_dll "$dll")"
    [ -z "$source_dll" ] && continue # a system DLL
    # Debug sections make up most of some DLLs (libstdc++'s among them) and serve nobody here.
    "$triple-strip" -p --strip-unneeded -o "$folder/$dll" "$source_dll"
    pending+=("$folder/$dll")
  done < <("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

"$triple-strip" -p --strip-unneeded -o "$build/end-running.exe.stripped" "$build/end-running.exe"
"$triple-strip" -p --strip-unneeded -o "$build/machine-config.exe.stripped" "$build/machine-config.exe"
# NSIS's own plug-ins that the setup unpacks and loads while it runs, from a folder of their own so
# that they can be signed like the rest.
nsis_plugins="$build/nsis-plugins/amd64-unicode"
rm -rf "$build/nsis-plugins"
mkdir -p "$nsis_plugins"
cp -p /usr/share/nsis/Plugins/amd64-unicode/*.dll "$nsis_plugins/"

# Every executable and DLL a package carries is signed before the packages take it in (where only
# signed code may run, an unsigned DLL is refused like an unsigned program); with signing, the
# installers are always made again.
sign=()
if [ ${#signing[@]} -gt 0 ]; then
  sign=("$root/scripts/sign-windows.sh" "${signing[@]}")
  mapfile -t pe_files < <(find "$folder" "$nsis_plugins" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
  "${sign[@]}" "${pe_files[@]}" "$build/end-running.exe.stripped" "$build/machine-config.exe.stripped"
fi

# The per-user installer; the uninstaller removes exactly what was installed (config.ini stays).
( cd "$folder" && find . -type f | sed 's|^\./||' | sort ) | while read -r f; do
  # shellcheck disable=SC2016 # NSIS expands $INSTDIR
  printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
done >"$build/uninstall-files.nsh"
( cd "$folder" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r ) | while read -r d; do
  # shellcheck disable=SC2016 # NSIS expands $INSTDIR
  printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
done >>"$build/uninstall-files.nsh"
nsis="$root/packaging/windows"
# The wizard's welcome and finish pages show the program's own picture (164 x 314, as NSIS wants it).
picture="$build/installer-picture.bmp"
if [ ! -f "$picture" ] || [ "$root/resources/clipboard.svg" -nt "$picture" ]; then
  rsvg-convert -w 112 -h 112 -o "$build/installer-picture.png" "$root/resources/clipboard.svg"
  convert -size 164x314 xc:'#F7FAFC' "$build/installer-picture.png" -gravity center -composite BMP3:"$picture.tmp"
  mv "$picture.tmp" "$picture"
fi
installer="$build/Brevora-$version-setup.exe"
if [ ${#sign[@]} -gt 0 ] || [ ! -f "$installer" ] || [ -n "$(find "$nsis" "$root/resources/Brevora.ico" -newer "$installer" -print -quit)" ] ||
  [ -n "$(find "$folder" "$build/end-running.exe.stripped" "$nsis_plugins" "$picture" -type f -newer "$installer" -print -quit)" ] ||
  ! cmp -s "$build/uninstall-files.nsh" "$build/uninstall-files.nsh.made" 2>/dev/null; then
  nsis_options=("-DVERSION=$version" "-DAPP_FOLDER=$folder" "-DUNINSTALL_LIST=$build/uninstall-files.nsh"
    "-DICON=$root/resources/Brevora.ico" "-DPICTURE=$picture" "-DEND_RUNNING=$build/end-running.exe.stripped"
    "-DPLUGINS=$nsis_plugins" "-DOUT_FILE=$installer.tmp")
  # NSIS signs the uninstaller as it writes it into the setup, and then the setup.
  [ ${#sign[@]} -gt 0 ] && nsis_options+=("-DSIGN_COMMAND=$(printf '%q ' "${sign[@]}")")
  makensis -V2 -INPUTCHARSET UTF8 "${nsis_options[@]}" "$nsis/Brevora.nsi" >/dev/null
  mv "$installer.tmp" "$installer"
  cp "$build/uninstall-files.nsh" "$build/uninstall-files.nsh.made"
fi

# The per-machine package: every file of the folder, as wixl-heat lists them, in Program Files. wixl
# takes the files it packs by paths relative to the build folder.
package="$build/Brevora-$version.msi"
( cd "$folder" && find . -type f | sort ) |
  wixl-heat -p ./ --var var.AppFolder --component-group AppFiles --directory-ref INSTALLDIR --win64 >"$build/app-files.wxs"
cp "$nsis/Brevora.wxs" "$build/Brevora.wxs"
cp "$root/resources/Brevora.ico" "$build/Brevora.ico"
( cd "$build" && wixl --arch x64 -D Win64=yes -D "Version=$version" -D "AppFolder=$(basename "$folder")" -D Icon=Brevora.ico \
  -D EndRunning=end-running.exe.stripped -D MachineConfig=machine-config.exe.stripped -o "$package.tmp" Brevora.wxs app-files.wxs )
[ ${#sign[@]} -gt 0 ] && "${sign[@]}" "$package.tmp"
mv "$package.tmp" "$package"

echo "Windows build of Brevora $version in $(( $(date +%s) - start )) s$([ ${#sign[@]} -gt 0 ] && echo ", signed"):"
echo "  $folder ($(du -sh "$folder" | cut -f1)): copy it anywhere and run Brevora.exe"
echo "  $installer ($(du -h "$installer" | cut -f1)): for one user, no administrator rights"
echo "  $package ($(du -h "$package" | cut -f1)): for every user of the machine"

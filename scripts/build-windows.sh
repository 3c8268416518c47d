#!/usr/bin/env bash
# Cross-builds Brevora for 64-bit Windows (Release) with mingw-w64, lays out a folder that runs on
# Windows as it stands, and makes the installer with NSIS.
#
# Usage: scripts/build-windows.sh [--qt DIR] [--build-dir DIR] [-DNAME=VALUE ...]
#   --qt DIR         a Qt 6 for mingw-w64 (the folder that holds lib/cmake/Qt6); without it the shared
#                    archive (../shared/toolchains/qt6.4.2-mingw-w64-x86_64.tar.xz, or
#                    $BREVORA_QT_MINGW_ARCHIVE) is unpacked once into .cache/ (or $BREVORA_CACHE_DIR)
#   --build-dir DIR  where to build (default build-windows-release/)
#   -D...            CMake options, such as the remote addresses (see README), as for the Linux build
#
# Makes <build>/Brevora/ (Brevora.exe with the Qt and mingw DLLs and Qt plugins it needs) and
# <build>/Brevora-<version>-setup.exe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/scripts/windows-common.sh"

qt_named=""
build="$root/build-windows-release"
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --qt) qt_named="$2"; shift 2 ;;
    --qt=*) qt_named="${1#--qt=}"; shift ;;
    --build-dir) build="$2"; shift 2 ;;
    --build-dir=*) build="${1#--build-dir=}"; shift ;;
    -D*) cmake_args+=("$1"); shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "Unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

ensure_packages "${BREVORA_WINDOWS_PACKAGES[@]}"
qt="$(qt_mingw_dir "$root" "$qt_named")"
windows_cmake_options "$root" "$qt"

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVORA_BUILD_TESTS=OFF -DBREVORA_BUILD_STANDIN=OFF \
  "${WINDOWS_CMAKE_OPTIONS[@]}" "${cmake_args[@]}" >/dev/null
cmake --build "$build" --target Brevora
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"

# The runnable folder: the executable, the Qt plugins it loads, and every DLL that they need which
# Windows does not bring itself (Qt's and the mingw run time's), found by following their imports.
triple=x86_64-w64-mingw32
folder="$build/Brevora"
rm -rf "$folder"
mkdir -p "$folder"
# Copies keep their dates (-p), so that the installer is only made again when something changed.
"$triple-strip" -p --strip-unneeded -o "$folder/Brevora.exe" "$build/Brevora.exe"
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll tls/qcertonlybackend.dll
         imageformats/qsvg.dll imageformats/qico.dll iconengines/qsvgicon.dll)
for plugin in "${plugins[@]}"; do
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

# The installer; the uninstaller removes exactly what was installed (config.ini stays).
( cd "$folder" && find . -type f | sed 's|^\./||' | sort ) | while read -r f; do
  # shellcheck disable=SC2016 # $INSTDIR is the installer's variable, written as it stands
  printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
done >"$build/uninstall-files.nsh"
( cd "$folder" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r ) | while read -r d; do
  # shellcheck disable=SC2016 # $INSTDIR is the installer's variable, written as it stands
  printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
done >>"$build/uninstall-files.nsh"
installer="$build/Brevora-$version-setup.exe"
if [ ! -f "$installer" ] || [ "$root/resources/Brevora.nsi" -nt "$installer" ] || [ "$root/resources/Brevora.ico" -nt "$installer" ] ||
  [ -n "$(find "$folder" -type f -newer "$installer" -print -quit)" ] ||
  ! cmp -s "$build/uninstall-files.nsh" "$build/uninstall-files.nsh.made" 2>/dev/null; then
  makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DAPP_FOLDER=$folder" "-DUNINSTALL_LIST=$build/uninstall-files.nsh" \
    "-DICON=$root/resources/Brevora.ico" "-DOUT_FILE=$installer.tmp" "$root/resources/Brevora.nsi" >/dev/null
  mv "$installer.tmp" "$installer"
  cp "$build/uninstall-files.nsh" "$build/uninstall-files.nsh.made"
fi

echo "Windows build of Brevora $version in $(( $(date +%s) - start )) s:"
echo "  $folder ($(du -sh "$folder" | cut -f1)): copy it anywhere and run Brevora.exe"
echo "  $installer ($(du -h "$installer" | cut -f1))"

# shellcheck shell=bash
# What the Windows build scripts share: the Qt for mingw and the CMake options of a cross build.
# Sourced by build-windows.sh and test-windows.sh after packages.sh.

BREVORA_QT_MINGW_ARCHIVE_NAME=qt6.4.2-mingw-w64-x86_64.tar.xz

# The shared archive of Qt for mingw: $BREVORA_QT_MINGW_ARCHIVE when set, else
# ../shared/toolchains/<archive> beside the repository (for a git worktree, beside its main checkout).
qt_mingw_archive() {
  local root="$1"
  if [ -n "${BREVORA_QT_MINGW_ARCHIVE:-}" ]; then
    echo "$BREVORA_QT_MINGW_ARCHIVE"
    return
  fi
  local candidate="$root/../shared/toolchains/$BREVORA_QT_MINGW_ARCHIVE_NAME"
  if [ ! -f "$candidate" ]; then
    local common
    common="$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)"
    [ -n "$common" ] && [ -f "$(dirname "$common")/../shared/toolchains/$BREVORA_QT_MINGW_ARCHIVE_NAME" ] &&
      candidate="$(dirname "$common")/../shared/toolchains/$BREVORA_QT_MINGW_ARCHIVE_NAME"
  fi
  echo "$candidate"
}

# Prints the folder of a Qt for mingw: the one named by the caller (an argument or $BREVORA_QT_MINGW_DIR),
# else the shared archive unpacked once into the cache folder ($BREVORA_CACHE_DIR, default .cache/).
# The archive is unpacked again when its contents change (by its SHA-256: a new archive may keep the
# size and date of the old one, and an old unpacked copy lacks what the new one brings).
qt_mingw_dir() {
  local root="$1" named="${2:-${BREVORA_QT_MINGW_DIR:-}}"
  if [ -n "$named" ]; then
    if [ ! -d "$named/lib/cmake/Qt6" ]; then
      echo "No Qt for mingw in $named (lib/cmake/Qt6 is missing)" >&2
      exit 1
    fi
    (cd "$named" && pwd)
    return
  fi
  local archive cache stamp
  archive="$(qt_mingw_archive "$root")"
  if [ ! -f "$archive" ]; then
    echo "The Qt for mingw archive is not at $archive." >&2
    echo "Name a Qt for mingw with --qt DIR, or the archive with BREVORA_QT_MINGW_ARCHIVE=FILE." >&2
    exit 1
  fi
  cache="${BREVORA_CACHE_DIR:-$root/.cache}"
  mkdir -p "$cache"
  cache="$(cd "$cache" && pwd)"
  stamp="$(sha256sum "$archive" | cut -d' ' -f1) $(basename "$archive")"
  if [ ! -d "$cache/qt6-mingw/lib/cmake/Qt6" ] || [ "$(cat "$cache/qt6-mingw.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "Unpacking $(basename "$archive") into $cache" >&2
    rm -rf "$cache/qt6-mingw" "$cache/qt6-mingw.tmp"
    mkdir -p "$cache/qt6-mingw.tmp"
    tar -xJf "$archive" -C "$cache/qt6-mingw.tmp"
    mv "$cache/qt6-mingw.tmp/qt6-mingw" "$cache/qt6-mingw"
    rm -rf "$cache/qt6-mingw.tmp"
    echo "$stamp" >"$cache/qt6-mingw.stamp"
  fi
  echo "$cache/qt6-mingw"
}

# Sets WINDOWS_CMAKE_OPTIONS: the CMake options of a cross build against the Qt for mingw in $2
# (warnings are errors when BREVORA_WERROR=ON).
windows_cmake_options() {
  local root="$1" qt="$2"
  # shellcheck disable=SC2034 # read by the scripts that source this file
  WINDOWS_CMAKE_OPTIONS=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64.cmake" "-DCMAKE_PREFIX_PATH=$qt" "-DQT_HOST_PATH=/usr"
    "-DBREVORA_WERROR=${BREVORA_WERROR:-OFF}")
}

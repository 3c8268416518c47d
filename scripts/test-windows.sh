#!/usr/bin/env bash
# Tests the Windows build on this machine under Wine: cross-builds the test programs into
# build-windows/ and runs them with ctest (Qt's offscreen platform, a fresh Wine prefix), together
# with an end-to-end smoke of the runnable folder and a check of the installer that
# scripts/build-windows.sh makes (it is run first), on a private Xvfb display against the Linux
# stand-in.
#
# Usage: scripts/test-windows.sh [--qt DIR]   (DIR: a Qt for mingw, as for build-windows.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/packages.sh"
source "$root/scripts/windows-common.sh"

qt_named=""
case "${1:-}" in
  --qt) qt_named="$2" ;;
  --qt=*) qt_named="${1#--qt=}" ;;
  "") ;;
  *) echo "Unknown argument: $1" >&2; exit 2 ;;
esac

ensure_packages "${BREVORA_WINDOWS_PACKAGES[@]}" "${BREVORA_WINE_PACKAGES[@]}"
qt="$(qt_mingw_dir "$root" "$qt_named")"
windows_cmake_options "$root" "$qt"

# The folder and installer under test, and the Linux stand-in they talk to.
package="$root/build-windows-release"
"$root/scripts/build-windows.sh" --qt "$qt" --build-dir "$package"
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  ensure_packages
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="${BREVORA_BUILD_TYPE:-Debug}" >/dev/null
fi
cmake --build "$root/build" --target brevora-standin

build="$root/build-windows"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${WINDOWS_CMAKE_OPTIONS[@]}" \
  "-DBREVORA_WINDOWS_PACKAGE_DIR=$package" "-DBREVORA_HOST_STANDIN=$root/build/brevora-standin" >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 600

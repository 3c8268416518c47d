#!/usr/bin/env bash
# Tests the Windows build on this machine under Wine: cross-builds the test programs into
# build-windows/ and runs them with ctest (Qt's offscreen platform, a fresh Wine prefix), together
# with the end-to-end tests of the runnable folder, the https/wss program and both installers that
# scripts/build-windows.sh makes (it is run first, signing with a throw-away certificate made here,
# and once more for a newer setup of the update test), on a private Xvfb display against the Linux
# stand-in, and a check of every signature.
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

# The folder and installers under test, signed with a certificate that lives as long as the run's
# build folder, and the Linux stand-in they talk to.
package="$root/build-windows-release"
mkdir -p "$package"
signing_dir="$package/test-signing"
bash "$root/tests/wine/make-signing-certificate.sh" "$signing_dir"
signing=(--sign-cert "$signing_dir/signing-chain.pem" --sign-key "$signing_dir/signing-key.pem")
next_version=2.0.0.1
"$root/scripts/build-windows.sh" --qt "$qt" --build-dir "$package" --package-version "$next_version" "${signing[@]}" >/dev/null
"$root/scripts/build-windows.sh" --qt "$qt" --build-dir "$package" "${signing[@]}"
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  ensure_packages
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="${BREVORA_BUILD_TYPE:-Debug}" >/dev/null
fi
cmake --build "$root/build" --target brevora-standin

build="$root/build-windows"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${WINDOWS_CMAKE_OPTIONS[@]}" \
  "-DBREVORA_WINDOWS_PACKAGE_DIR=$package" "-DBREVORA_HOST_STANDIN=$root/build/brevora-standin" \
  "-DBREVORA_WINDOWS_NEXT_VERSION=$next_version" "-DBREVORA_WINDOWS_SIGNING_AUTHORITY=$signing_dir/authority.pem" >/dev/null
cmake --build "$build"
echo "Windows builds: $SECONDS s; the tests under Wine follow"
cd "$build"
ctest --output-on-failure --timeout 600

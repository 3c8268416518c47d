#!/usr/bin/env bash
# Builds Brevora and runs every test. With --asan, in an AddressSanitizer + UndefinedBehaviorSanitizer
# build of its own (build-asan/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--asan" ]; then
  build="$root/build-asan"
  "$root/scripts/build.sh" "$build" -DBREVORA_SANITIZE=ON
else
  build="$root/build"
  "$root/scripts/build.sh" "$build"
fi
cd "$build"
# The unit tests side by side; the end-to-end ones (RUN_SERIAL: they need the stand-in's default ports
# and a display of their own) one at a time.
ctest --output-on-failure --timeout 600 -j"$(nproc)"

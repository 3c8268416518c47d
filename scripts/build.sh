#!/usr/bin/env bash
# Configures and builds Brevora. Usage: scripts/build.sh [BUILD_DIR] [extra cmake options...]
# BREVORA_BUILD_TYPE (default Debug) and BREVORA_WERROR (ON: warnings are errors; default OFF) are taken
# from the environment.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/packages.sh"
ensure_packages "${BREVORA_PACKAGES[@]}"
build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BREVORA_BUILD_TYPE:-Debug}" \
  -DBREVORA_WERROR="${BREVORA_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$build"

#!/usr/bin/env bash
# Configures and builds Brevora. Usage: scripts/build.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/packages.sh"
ensure_packages
build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BREVORA_BUILD_TYPE:-Debug}" "$@" >/dev/null
cmake --build "$build"

#!/usr/bin/env bash
# Runs hostile servers against Brevora and prints what they cost it: summary requests per burst of
# socket frames, the longest stall of the main thread, and the peak memory (RSS), for two cases:
#   flood  bursts of 40 messaging frames against a document API that answers in 1 s
#   drip   a document API that sends its answer one byte at a time, every 5 s
# Each case runs in a process of its own, so each peak is its own. Not a test: nothing passes or fails.
# Usage: bench/hostile.sh [--quick] [BUILD_DIR]
#   --quick  shortens the 30 s request bound to 3 s (and the drip to a byte every 0.5 s)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
args=()
build="$root/build"
for arg in "$@"; do
  case "$arg" in
    --quick) args+=(--quick) ;;
    *) build="$arg" ;;
  esac
done
if [ ! -f "$build/build.ninja" ]; then
  "$root/scripts/build.sh" "$build"
fi
cmake --build "$build" --target brevora-bench-hostile >/dev/null
for case in flood drip; do
  QT_QPA_PLATFORM=offscreen "$build/bench/brevora-bench-hostile" "$case" ${args[@]+"${args[@]}"}
done

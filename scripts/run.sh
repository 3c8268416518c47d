#!/usr/bin/env bash
# Builds an optimised Brevora (build-release/; the tests keep their debug build with its leak report in
# build/), starts the stand-in services on 127.0.0.1 and runs Brevora against them.
# Without a display it starts Xvfb with icewm and keeps a screenshot of the screen up to date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
BREVORA_BUILD_TYPE=Release "$root/scripts/build.sh" "$build" -DBREVORA_BUILD_TESTS=OFF

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

"$build/brevora-standin" >"$build/standin.log" 2>&1 &
pids+=($!)
echo "Stand-in services started (log: $build/standin.log); admin page: http://127.0.0.1:27102/admin"

if [ -z "${DISPLAY:-}" ]; then
  display=":${BREVORA_DISPLAY_NUMBER:-77}"
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  icewm >/dev/null 2>&1 &
  pids+=($!)
  shot="$build/screenshot.png"
  ( while sleep 5; do import -window root "$shot.tmp.png" 2>/dev/null && mv "$shot.tmp.png" "$shot"; done ) &
  pids+=($!)
  echo "No display: Brevora runs under Xvfb on $DISPLAY with icewm."
  echo "A screenshot of that screen is kept in $shot (renewed every 5 seconds)."
fi

echo "Brevora keeps its settings in $build/config.ini. Stop it with its tray menu's \"Fechar\" or Ctrl+C."
"$build/Brevora"

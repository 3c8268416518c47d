#!/usr/bin/env bash
# Started by bench/run.sh: a private Xvfb with icewm (a real taskbar and system tray), then the driver.
# Usage: session.sh OUT_DIR DRIVER [driver options...]
set -euo pipefail
out="$1"
driver="$2"
shift 2
# shellcheck source=scripts/lib/xsession.sh
source "$(dirname "$0")/../../scripts/lib/xsession.sh"

# In a network namespace of our own only the loopback device exists, and it starts down.
if [ "$(id -u)" -eq 0 ]; then
  ip link set lo up
fi
# Everything talks to 127.0.0.1 directly; the tray must be the window manager's, not a D-Bus one.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
unset DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM WAYLAND_DISPLAY

pids=()
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

xsession_start "$out/" || exit 1
pids+=("$XSESSION_XVFB_PID" "$XSESSION_ICEWM_PID")
export DISPLAY="$XSESSION_DISPLAY"
echo "Xvfb on $DISPLAY with icewm; results go to $out"

# The driver waits for icewm's tray itself. On INT or TERM it is asked to stop, which ends what it
# started; then Xvfb and icewm go.
"$driver" --out "$out" "$@" &
driver_pid=$!
trap 'kill -TERM "$driver_pid" 2>/dev/null || true' INT TERM
set +e
wait "$driver_pid"
status=$?
while kill -0 "$driver_pid" 2>/dev/null; do
  wait "$driver_pid"
  status=$?
done
exit "$status"

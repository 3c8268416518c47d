#!/usr/bin/env bash
# Windows' network list under Wine, in the runnable folder as deployed, on a private Xvfb display
# with icewm, in a network namespace of its own.
#
# 1. With a network (loopback up: Wine's list reports a local network, which counts as one): the
#    program loads the network-list plugin from its folder and its first check reaches the stand-in,
#    followed by the popup. A plugin that hangs while loading makes no request at all.
# 2. Without one (loopback down too: Wine's list reports no network, and nothing can be reached):
#    started without the plugin, the program takes the network as up and its first check brings the
#    error box (which shows that this namespace has no network); with the plugin it knows better and
#    shows no box for 40 s. What the system says is only a hint: the program may try quietly.
#
# Usage: network.sh FOLDER STANDIN OUTPUT_DIR
#   FOLDER      the runnable Windows folder; it is copied, not changed
#   STANDIN     the Linux brevora-standin executable
#   OUTPUT_DIR  where the Wine prefix, the copies, logs and screenshots go
# Exit code 77 (skipped) where no network namespace can be made: loopback is not this test's to take
# down on a shared machine.
set -euo pipefail
# shellcheck source=tests/wine/session.sh
source "$(dirname "$0")/session.sh"
isolate_network "$0" "$@"
[ -n "${BREVORA_NETWORK_ISOLATED:-}" ] || { echo "SKIP: no network namespace of its own here" >&2; exit 77; }
folder="$(cd "$1" && pwd)"
standin="$2"
out="$3"
plugin=networkinformation/qnetworklistmanager.dll
[ -f "$folder/$plugin" ] || fail "the folder has no $plugin"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
app="$out/network-app"
bare="$out/network-app-without-plugin"
rm -rf "$app" "$bare" "$out/network-wineprefix.template"
cp -r "$folder" "$app"
cp -r "$folder" "$bare"
rm -rf "$bare/networkinformation"
# A complete configuration: straight to the check at start.
for dir in "$app" "$bare"; do
  printf '[CONFIG]\r\nLOGIN=demo\r\nESTADO=SP\r\nCITY=3550308\r\nENTIDADE=1001\r\n' >"$dir/config.ini"
done

session_start "$out/network"
trap session_stop EXIT

popup_title='^Notificação$'
box_title='^Brevora$'

# run APP LOG: starts the program of a folder copy in a prefix as fresh as the session's first, so
# that nothing an earlier run left (its instance lock, Wine's services) has a say in this one.
template="$WINEPREFIX.template"
cp -a "$WINEPREFIX" "$template"
run() {
  stop_program
  rm -rf "$WINEPREFIX"
  cp -a "$template" "$WINEPREFIX"
  start_program "$1" "$2"
}

# Whether a running Wine process of this prefix has the plugin of the folder copy mapped.
plugin_loaded() {
  local pid
  for pid in $(pgrep -f 'network-app[\\/]Brevora\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    grep -qF "$app/$plugin" "/proc/$pid/maps" 2>/dev/null && return 0
  done
  return 1
}

# --- 1. A network: the plugin loads and the first check comes -------------------------------------
"$standin" --ports-file "$out/network-ports.json" >"$out/network-standin.log" 2>&1 &
standin_pid=$!
session_track "$standin_pid"
wait_for 20 test -s "$out/network-ports.json" || fail "the stand-in did not start (are its default ports in use?)"
run "$app/Brevora.exe" "$out/network-brevora-1.log"
wait_for 30 plugin_loaded || { diagnose "$out/network-diagnosis.txt"; fail "the program did not load $plugin"; }
echo "the program loaded $plugin"
wait_for 30 sh -c "grep -q '\\] POST /api/v1/notification' '$out/network-standin.log'" ||
  { shoot "$out/wine_network_failed.png"; diagnose "$out/network-diagnosis.txt"; fail "no check reached the stand-in with the plugin loaded"; }
echo "first check reached the stand-in"
wait_for_window "$popup_title" 30 >/dev/null || { shoot "$out/wine_network_failed.png"; fail "the first check brought no popup"; }
no_window "$box_title" || fail "an error box opened with a network"
stop_program
kill "$standin_pid" 2>/dev/null || true
wait "$standin_pid" 2>/dev/null || true

# --- 2. No network at all ---------------------------------------------------------------------------
# The display and Wine speak through Unix sockets and go on without loopback. Its address goes too:
# with only the link down, the kernel still routes 127.0.0.1 there and connecting hangs instead of
# failing at once as it does without a network.
ip link set lo down
ip addr flush dev lo
[ -z "$(ip -o link show up)$(ip -o addr show)" ] || fail "a network is left: $(ip -o addr show)"
run "$bare/Brevora.exe" "$out/network-brevora-2.log"
wait_for_window "$box_title" 40 >/dev/null ||
  { shoot "$out/wine_network_offline_failed.png"; diagnose "$out/network-diagnosis.txt"; fail "without the plugin, no error box: is there a network here after all?"; }
shoot "$out/wine_network_offline_without_plugin.png"
echo "without the plugin: the error box"
stop_program

run "$app/Brevora.exe" "$out/network-brevora-3.log"
wait_for 30 plugin_loaded || { diagnose "$out/network-diagnosis.txt"; fail "the program did not load $plugin without a network"; }
deadline=$((SECONDS + 40))
while [ $SECONDS -lt "$deadline" ]; do
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended without a network: $(tr -d '\r' <"$out/network-brevora-3.log" | tail -n5)"
  if ! no_window "$box_title" || ! no_window "$popup_title"; then
    shoot "$out/wine_network_offline_failed.png"
    diagnose "$out/network-diagnosis.txt"
    fail "a window opened without a network, with the plugin"
  fi
  sleep 1
done
shoot "$out/wine_network_offline.png"
stop_program
echo "Network passed: the first check with the plugin; without a network, no box in 40 s; screenshots: $out/wine_network_offline.png"

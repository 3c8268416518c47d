#!/usr/bin/env bash
# End-to-end smoke of the Windows program under Wine, on a private Xvfb display with icewm (a taskbar
# and a system tray), against the Linux stand-in services on their default ports.
#
# Usage: smoke.sh FOLDER STANDIN OUTPUT_DIR
#   FOLDER      the runnable Windows folder (Brevora.exe with its DLLs); it is copied, not changed
#   STANDIN     the Linux brevora-standin executable
#   OUTPUT_DIR  where the Wine prefix, the copy, logs and screenshots go
#
# 1. With no config.ini the configuration window opens above the taskbar; the choice made with the
#    keyboard (Paraná, Curitiba, its city hall, login "ana") and ENTRAR write config.ini beside the
#    executable, and the first check brings the popup.
# 2. Started again with that complete config.ini, no configuration window opens, and a document
#    pushed through the stand-in brings a new popup.
set -euo pipefail
# shellcheck source=tests/wine/session.sh
source "$(dirname "$0")/session.sh"
isolate_network "$0" "$@"
folder="$(cd "$1" && pwd)"
standin="$2"
out="$3"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
app="$out/smoke-app"
rm -rf "$app"
cp -r "$folder" "$app"

session_start "$out/smoke"
trap session_stop EXIT

"$standin" --ports-file "$out/smoke-ports.json" >"$out/smoke-standin.log" 2>&1 &
session_track $!
wait_for 20 test -s "$out/smoke-ports.json" || fail "the stand-in did not start (are its default ports in use?)"

config_title='^Notificações de protocolo\.$'

# --- 1. First start: the configuration window, the choice, ENTRAR -------------------------------
start_program "$app/Brevora.exe" "$out/smoke-brevora-1.log"
window="$(wait_for_window "$config_title" 60)" ||
  { shoot "$out/wine_configuration_failed.png"; diagnose "$out/smoke-diagnosis.txt"; fail "no configuration window"; }
sleep 2
above_taskbar "$window" || fail "the configuration window is not above the taskbar"
shoot "$out/wine_configuration.png"

# Wine's window takes the keyboard when given the X input focus (icewm keeps it on its own frame).
x xdotool windowfocus --sync "$window"
sleep 0.5
# The state list has the focus; typing picks an entry by its first letters.
x xdotool type --delay 60 "Paran"
sleep 3
x xdotool key Tab
x xdotool type --delay 60 "Curitiba"
sleep 3
# The city hall is the first entity and comes selected. Tab order: state, municipality, entity, login,
# ENTRAR.
x xdotool key Tab Tab
x xdotool type --delay 60 "ana"
x xdotool key Tab
sleep 0.5
shoot "$out/wine_configuration_filled.png"
x xdotool key space

wait_for 30 grep -q "ENTIDADE=5001" "$app/config.ini" 2>/dev/null ||
  { shoot "$out/wine_configuration_failed.png"; fail "ENTRAR did not write config.ini beside the executable"; }
tr -d '\r' <"$app/config.ini" >"$out/smoke-config.ini"
for line in "LOGIN=ana" "ESTADO=PR" "CITY=4106902" "ENTIDADE=5001"; do
  grep -qx "$line" "$out/smoke-config.ini" || fail "config.ini lacks $line: $(cat "$out/smoke-config.ini")"
done
wait_for 20 no_window "$config_title" || fail "the configuration window stayed after ENTRAR"
popup="$(wait_for_window "^Notificação$" 30)" ||
  { shoot "$out/wine_popup_failed.png"; diagnose "$out/smoke-diagnosis.txt"; fail "no popup after ENTRAR"; }
echo "popup after ENTRAR: $(x xdotool getwindowname "$popup")"
stop_program

# --- 2. Second start with the complete config.ini: a pushed document brings a popup ---------------
start_program "$app/Brevora.exe" "$out/smoke-brevora-2.log"
popup="$(wait_for_window "^Notificação$" 60)" ||
  { shoot "$out/wine_popup_failed.png"; diagnose "$out/smoke-diagnosis.txt"; fail "no popup at start"; }
no_window "$config_title" || fail "the configuration window opened although config.ini is complete"
# Let the first popup go (5 s) so that the next one is the pushed document's.
wait_for 20 no_window "^Notificação$" || fail "the popup did not close by itself"
"$standin" add-document --login ana --entidade 5001 --titulo "Ofício 3/2026" >>"$out/smoke-standin.log" 2>&1
popup="$(wait_for_window "^Notificação$" 20)" ||
  { shoot "$out/wine_popup_failed.png"; diagnose "$out/smoke-diagnosis.txt"; fail "the pushed document brought no popup"; }
sleep 0.5
above_taskbar "$popup" || fail "the popup is not above the taskbar"
shoot "$out/wine_popup.png"
echo "popup after the push: $(x xdotool getwindowname "$popup")"
stop_program
echo "Smoke passed; screenshots: $out/wine_configuration.png $out/wine_popup.png"

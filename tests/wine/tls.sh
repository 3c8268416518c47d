#!/usr/bin/env bash
# The Windows program with https and wss addresses under Wine, TLS through Schannel, against the
# Linux stand-in speaking TLS on its default ports, on a private Xvfb display with icewm. The
# program trusts what the Windows certificate store trusts and nothing else.
#
# Usage: tls.sh FOLDER TLS_EXE STANDIN OUTPUT_DIR
#   FOLDER      the runnable Windows folder (its DLLs and plugins are used; it is copied, not changed)
#   TLS_EXE     the program built with the https and wss addresses, run in place of Brevora.exe
#   STANDIN     the Linux brevora-standin executable
#   OUTPUT_DIR  where the Wine prefix, the copy, logs and screenshots go
#
# 1. With the stand-in's authority in the user's Root store: the configuration window lists states,
#    municipalities and entities over https, ENTRAR checks the login over https and writes config.ini,
#    the summary brings the popup, and a document pushed over wss brings another.
# 2. With a stand-in whose authority nobody trusts: the error box, no popup, and not one request,
#    connection or login reaches the stand-in.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=SCRIPTDIR/session.sh
source "$here/session.sh"
isolate_network "$0" "$@"
folder="$(cd "$1" && pwd)"
tls_exe="$2"
standin="$3"
out="$4"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
app="$out/tls-app"
rm -rf "$app" "$out/tls-authority" "$out/tls-untrusted-authority"
cp -r "$folder" "$app"
cp "$tls_exe" "$app/Brevora.exe"

session_start "$out/tls"
trap session_stop EXIT

# start_standin NAME AUTHORITY_DIR: the stand-in over TLS with a certificate of that authority.
standin_pid=""
start_standin() {
  rm -f "$out/tls-$1-ports.json"
  "$standin" --tls --tls-dir "$2" --ports-file "$out/tls-$1-ports.json" >"$out/tls-$1-standin.log" 2>&1 &
  standin_pid=$!
  session_track "$standin_pid"
  wait_for 30 test -s "$out/tls-$1-ports.json" || fail "the stand-in did not start: $(cat "$out/tls-$1-standin.log")"
}
stop_standin() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
}
logged() { grep -qF "$2" "$out/tls-$1-standin.log"; }
# What tells of a client in the stand-in's log: requests, WebSocket connections, logins.
client_lines() { grep -E '\] (GET|POST|PUT|DELETE|HEAD|OPTIONS|PATCH|OTHER) |\] connection from |\] login ' "$out/tls-$1-standin.log" || true; }

config_title='^Notificações de protocolo\.$'
popup_title='^Notificação$'

# --- 1. A trusted authority: catalogue, ENTRAR, summary, pushed popup -----------------------------
start_standin trusted "$out/tls-authority"
authority="$out/tls-authority/brevora-standin-ca.pem"
[ -f "$authority" ] || fail "the stand-in made no authority in $out/tls-authority"
x sh "$here/trust-authority.sh" "$authority"

start_program "$app/Brevora.exe" "$out/tls-brevora-1.log"
window="$(wait_for_window "$config_title" 60)" ||
  { shoot "$out/wine_tls_failed.png"; diagnose "$out/tls-diagnosis.txt"; fail "no configuration window"; }
wait_for 30 logged trusted "[gateway prod] GET /api/v1/ufs/94 -> 200" ||
  { shoot "$out/wine_tls_failed.png"; fail "the states were not listed over https: $(client_lines trusted)"; }
sleep 2
x xdotool windowfocus --sync "$window"
sleep 0.5
# The keyboard: Bahia, Salvador, its city hall (selected first), login "carla". One letter picks each
# (a search of several letters can run out of time while a request of the list is on its way).
x xdotool type "B"
wait_for 30 logged trusted "[gateway prod] GET /api/v1/citys/BA/94 -> 200" ||
  { shoot "$out/wine_tls_failed.png"; fail "no municipalities over https: $(client_lines trusted)"; }
sleep 1
x xdotool key Tab
x xdotool type "S"
wait_for 30 logged trusted "[gateway prod] GET /api/v1/entities/2927408/94 -> 200" ||
  { shoot "$out/wine_tls_failed.png"; fail "no entities over https: $(client_lines trusted)"; }
sleep 1
x xdotool key Tab Tab # past the entity, which comes selected, to the login
x xdotool type --delay 60 "carla"
x xdotool key Tab
sleep 0.5
shoot "$out/wine_tls_configuration.png"
x xdotool key space
wait_for 30 grep -q "ENTIDADE=4001" "$app/config.ini" 2>/dev/null ||
  { shoot "$out/wine_tls_failed.png"; fail "ENTRAR did not write config.ini: $(client_lines trusted)"; }
popup="$(wait_for_window "$popup_title" 30)" ||
  { shoot "$out/wine_tls_failed.png"; diagnose "$out/tls-diagnosis.txt"; fail "no popup after ENTRAR"; }
echo "popup after ENTRAR over https: $(x xdotool getwindowname "$popup")"
logged trusted "[documents prod] POST /api/v1/notification -> 200" || fail "the summary was not read over https"
wait_for 20 logged trusted "[messaging prod] login carla_4001" || fail "no login over wss: $(client_lines trusted)"

wait_for 20 no_window "$popup_title" || fail "the popup did not close by itself"
"$standin" add-document --login carla --entidade 4001 --titulo "Ofício 7/2026" --ca "$authority" >>"$out/tls-trusted-standin.log" 2>&1 ||
  fail "the stand-in did not take the document"
popup="$(wait_for_window "$popup_title" 20)" ||
  { shoot "$out/wine_tls_failed.png"; diagnose "$out/tls-diagnosis.txt"; fail "the document pushed over wss brought no popup"; }
sleep 0.5
shoot "$out/wine_tls_popup.png"
no_window '^Brevora$' || fail "an error box opened with a trusted authority"
stop_program
stop_standin

# --- 2. An authority nobody trusts: the box, and nothing reaches the stand-in -----------------------
start_standin untrusted "$out/tls-untrusted-authority"
start_program "$app/Brevora.exe" "$out/tls-brevora-2.log"
wait_for_window '^Brevora$' 60 >/dev/null ||
  { shoot "$out/wine_tls_failed.png"; diagnose "$out/tls-diagnosis.txt"; fail "no error box for an untrusted authority"; }
sleep 1
shoot "$out/wine_tls_refused.png"
no_window "$popup_title" || fail "a popup opened with an untrusted authority"
[ -z "$(client_lines untrusted)" ] || fail "a client reached the untrusted stand-in: $(client_lines untrusted)"
stop_program
echo "TLS passed; screenshots: $out/wine_tls_configuration.png $out/wine_tls_popup.png $out/wine_tls_refused.png"

#!/usr/bin/env bash
# Machine-wide defaults under Wine, in a fresh prefix on a private Xvfb display with icewm: the MSI
# installed with "msiexec /i Brevora.msi ESTADO=SP CITY=3550308 ENTIDADE=1001 /qn" writes the three
# into %ProgramData%\Brevora\config.ini, section CONFIG, keeping what the administrator's file held.
# With first-start, the installed program is then started for a user with no config.ini of their own:
# its configuration window opens with state, municipality and entity preset and the focus in LOGIN,
# so that typing a login and ENTRAR write the user's own config.ini with all four keys.
#
# Usage: machine-config.sh PACKAGE STANDIN OUTPUT_DIR [first-start]
set -euo pipefail
# shellcheck source=SCRIPTDIR/session.sh
source "$(dirname "$0")/session.sh"
isolate_network "$0" "$@"
msi="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
standin="$2"
out="$3"
first_start="${4:-}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
[ -f "$msi" ] || fail "no package at $msi"
name="machine-config${first_start:+-$first_start}"

session_start "$out/$name"
trap session_stop EXIT

install_dir="$(unix_path "$(win_expand '%ProgramFiles%')\\Brevora")"
machine_config="$(unix_path "$(win_expand '%ProgramData%')\\Brevora\\config.ini")"
user_configs=("$(unix_path "$(win_expand '%LOCALAPPDATA%')\\Brevora\\config.ini")" "$install_dir/config.ini")

# What the administrator's own tools left in the file: a comment and another section stay.
mkdir -p "$(dirname "$machine_config")"
printf '; managed by IT\r\n[OTHER]\r\nKEEP=1\r\n' >"$machine_config"
x wine msiexec /i "$msi" ESTADO=SP CITY=3550308 ENTIDADE=1001 /qn \
  /l*v "$(x wine winepath -w "$out/$name-install.log" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1 ||
  fail "the package did not install with the defaults (see $out/$name-install.log)"
wineserver -w
tr -d '\r' <"$machine_config" >"$out/$name.ini"
echo "machine-wide config.ini:"
sed 's/^/  /' "$out/$name.ini"
# The three keys in section CONFIG, each once.
in_config="$(awk '/^\[/{section=$0; next} section=="[CONFIG]"' "$out/$name.ini")"
for line in ESTADO=SP CITY=3550308 ENTIDADE=1001; do
  [ "$(grep -cxF "$line" <<<"$in_config")" -eq 1 ] || fail "section CONFIG lacks $line"
done
[ "$(grep -c . <<<"$in_config")" -eq 3 ] || fail "section CONFIG holds more than the three keys given"
{ grep -qxF '; managed by IT' "$out/$name.ini" && grep -qxF 'KEEP=1' "$out/$name.ini"; } ||
  fail "the install lost what the file held"
for file in "${user_configs[@]}"; do
  [ ! -e "$file" ] || fail "the install wrote a user's config.ini: $file"
done
echo "the install wrote ESTADO, CITY and ENTIDADE into the machine-wide config.ini"
# The helper takes only the preset keys and plain values: a property value that broke out of its
# quotes on msiexec's command line writes nothing else.
machine_config_win="$(win_expand '%ProgramData%')\\Brevora\\config.ini"
for smuggled in 'LOGIN=intruso' 'ESTADO=SP" LOGIN="intruso'; do
  status=0
  x wine "$install_dir/machine-config.exe" "$machine_config_win" "$smuggled" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "the defaults helper took '$smuggled' (exit code $status, 2 expected)"
done
tr -d '\r' <"$machine_config" | cmp -s - "$out/$name.ini" || fail "a refused value changed the machine-wide config.ini"
echo "the defaults helper refused other keys and a value with a quote"
[ "$first_start" = first-start ] || exit 0

# --- First start of a user: the preset entity, the focus in LOGIN --------------------------------
"$standin" --ports-file "$out/$name-ports.json" >"$out/$name-standin.log" 2>&1 &
session_track $!
wait_for 20 test -s "$out/$name-ports.json" || fail "the stand-in did not start (are its default ports in use?)"
start_program "$install_dir/Brevora.exe" "$out/$name-brevora.log"
window="$(wait_for_window '^Notificações de protocolo\.$' 60)" ||
  { shoot "$out/wine_machine_config_failed.png"; diagnose "$out/$name-diagnosis.txt"; fail "the installed program did not open its configuration window"; }
# The lists come from the stand-in; the preset selection follows them.
wait_for 30 grep -q '\] GET /api/v1/entities/3550308/94' "$out/$name-standin.log" ||
  { shoot "$out/wine_machine_config_failed.png"; fail "the program did not ask for the preset municipality's entities"; }
sleep 2
shoot "$out/wine_machine_config_first_start.png"
for file in "${user_configs[@]}"; do
  [ ! -e "$file" ] || fail "the first start wrote a user's config.ini before ENTRAR: $file"
done
x xdotool windowfocus --sync "$window"
sleep 0.5
x xdotool type --delay 60 "demo"
x xdotool key Tab
x xdotool key space
login_written() {
  local file
  for file in "${user_configs[@]}"; do grep -q "LOGIN=demo" "$file" 2>/dev/null && return 0; done
  return 1
}
written=""
wait_for 30 login_written ||
  { shoot "$out/wine_machine_config_failed.png"; fail "a login typed at once and ENTRAR wrote no user's config.ini"; }
for file in "${user_configs[@]}"; do [ -e "$file" ] && written="$file"; done
tr -d '\r' <"$written" >"$out/$name-user.ini"
for line in LOGIN=demo ESTADO=SP CITY=3550308 ENTIDADE=1001; do
  grep -qxF "$line" "$out/$name-user.ini" || fail "the user's config.ini lacks $line: $(cat "$out/$name-user.ini")"
done
tr -d '\r' <"$machine_config" | cmp -s - "$out/$name.ini" || fail "the program changed the machine-wide config.ini"
wait_for_window '^Notificação$' 30 >/dev/null || { shoot "$out/wine_machine_config_failed.png"; fail "no popup after ENTRAR"; }
stop_program
echo "First start passed: the preset entity, the login typed at once; screenshot: $out/wine_machine_config_first_start.png"

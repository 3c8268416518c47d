#!/usr/bin/env bash
# The per-machine package (MSI) under Wine, in a fresh prefix on a private Xvfb display with icewm:
# installed silently, it puts Brevora in Program Files with a Start-menu entry for all users, a
# start-at-login entry for every user and an Apps entry (publisher, version, icon, Brazilian
# Portuguese); the installed program starts and shows its window; removed silently while that copy
# runs, it ends the copy and leaves no file, shortcut, Run value or Apps entry behind.
#
# Usage: msi.sh PACKAGE STANDIN OUTPUT_DIR   (STANDIN: the Linux brevora-standin, which the installed
# program asks for its lists)
set -euo pipefail
# shellcheck source=SCRIPTDIR/session.sh
source "$(dirname "$0")/session.sh"
isolate_network "$0" "$@"
msi="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
standin="$2"
out="$3"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
[ -f "$msi" ] || fail "no package at $msi"
product="$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')"
version="$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')"
[ -n "$product" ] || fail "the package has no product code"

session_start "$out/msi"
trap session_stop EXIT

install_dir="$(unix_path "$(win_expand '%ProgramFiles%')\\Brevora")"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
apps_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
echo "installing into $install_dir"

# --- Silent install ---------------------------------------------------------------------------------
x wine msiexec /i "$msi" /qn /l*v "$(x wine winepath -w "$out/msi-install.log" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1 ||
  fail "the package did not install (see $out/msi-install.log)"
wineserver -w
# The Start-menu folder as the installer resolved it. For a per-machine package Windows takes the
# all-users folder; Wine 8 takes the user's whatever ALLUSERS says.
start_menu="$(unix_path "$(tr -d '\r' <"$out/msi-install.log" | sed -n 's/^Property(S): ProgramMenuFolder = //p' | head -n1)")"
[ -f "$install_dir/Brevora.exe" ] || fail "Brevora.exe is not in $install_dir"
[ -f "$install_dir/platforms/qwindows.dll" ] || fail "the Qt platform plugin was not installed"
[ -f "$install_dir/networkinformation/qnetworklistmanager.dll" ] || fail "the network-list plugin was not installed"
[ -f "$start_menu/Brevora.lnk" ] || fail "no Start-menu entry in $start_menu"
run_entry="$(reg_value "$run_key" Brevora)"
echo "start at login: $run_entry"
[ "$run_entry" = "\"C:\\Program Files\\Brevora\\Brevora.exe\"" ] || fail "no start-at-login entry for every user: '$run_entry'"
# Language: 0x416 is 1046, Brazilian Portuguese.
for value in "DisplayName=Brevora" "DisplayVersion=$version" "Publisher=Equipe Brevora" "Language=0x416" \
  "URLInfoAbout=https://brevora.example/"; do
  [ "$(reg_value "$apps_key" "${value%%=*}")" = "${value#*=}" ] ||
    fail "the Apps entry lacks $value: $(x wine reg query "$apps_key" 2>&1 | tr -d '\r')"
done
# The Apps entry's icon, as the installer publishes it with the product.
product_icon="$(unix_path "$(win_expand '%windir%')\\Installer\\$product\\Brevora.ico")"
[ -f "$product_icon" ] || fail "the product's icon was not published"

# --- The installed program starts: with no config.ini, the configuration window ----------------------
"$standin" --ports-file "$out/msi-ports.json" >"$out/msi-standin.log" 2>&1 &
session_track $!
wait_for 20 test -s "$out/msi-ports.json" || fail "the stand-in did not start (are its default ports in use?)"
start_program "$install_dir/Brevora.exe" "$out/msi-brevora.log"
wait_for_window '^Notificações de protocolo\.$' 60 >/dev/null ||
  { shoot "$out/wine_msi_failed.png"; diagnose "$out/msi-diagnosis.txt"; fail "the installed program did not open its window"; }
sleep 1
shoot "$out/wine_msi_installed.png"

# --- Silent removal while that copy runs ------------------------------------------------------------------
x wine msiexec /x "$msi" /qn /l*v "$(x wine winepath -w "$out/msi-remove.log" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1 ||
  fail "the package was not removed (see $out/msi-remove.log)"
wait_for 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the removal left the running copy running"
[ ! -e "$install_dir" ] || fail "left behind in $install_dir: $(find "$install_dir")"
[ ! -e "$start_menu/Brevora.lnk" ] || fail "the Start-menu entry is still there"
[ -z "$(reg_value "$run_key" Brevora)" ] || fail "the start-at-login entry is still there"
x wine reg query "$apps_key" >/dev/null 2>&1 && fail "the Apps entry is still there"
[ ! -e "$product_icon" ] || fail "the product's icon is still there"
stop_program
echo "MSI passed; screenshot: $out/wine_msi_installed.png"

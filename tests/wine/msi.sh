#!/usr/bin/env bash
# The per-machine package (MSI) under Wine, in a fresh prefix on a private Xvfb display with icewm:
# installed silently, it puts Brevora in Program Files with a Start-menu entry for all users, a
# start-at-login entry for every user and an Apps entry (publisher, version, icon, Brazilian
# Portuguese, its install location), and, without defaults given, no machine-wide config.ini; the
# installed program starts and shows its window. Beside it the per-user setup installs nothing:
# silent, it only ends with an error; otherwise it says why in a box first. Removed silently while
# the installed copy runs, the package ends the copy and leaves no file, shortcut, Run value or Apps
# entry behind.
#
# Usage: msi.sh PACKAGE STANDIN OUTPUT_DIR SETUP   (STANDIN: the Linux brevora-standin, which the
# installed program asks for its lists; SETUP: the per-user setup of the same build)
set -euo pipefail
# shellcheck source=SCRIPTDIR/session.sh
source "$(dirname "$0")/session.sh"
isolate_network "$0" "$@"
msi="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
standin="$2"
out="$3"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
setup="$(cd "$(dirname "$4")" && pwd)/$(basename "$4")"
[ -f "$msi" ] || fail "no package at $msi"
[ -f "$setup" ] || fail "no setup at $setup"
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
location="$(reg_value "$apps_key" InstallLocation)"
[ "$location" = "C:\\Program Files\\Brevora\\" ] || fail "the Apps entry's install location is '$location'"
machine_config="$(unix_path "$(win_expand '%ProgramData%')\Brevora\config.ini")"
[ ! -e "$machine_config" ] || fail "a machine-wide config.ini without defaults: $(cat "$machine_config")"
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

# --- The per-user setup beside the per-machine install: nothing installed, silent or not ------------
user_dir="$(unix_path "$(win_expand '%LOCALAPPDATA%')\Programs\Brevora")"
nothing_for_the_user() {
  [ ! -e "$user_dir" ] || fail "the setup installed into $user_dir"
  [ -z "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' Brevora)" ] || fail "the setup added a start-at-login entry"
  ! x wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevora' >/dev/null 2>&1 ||
    fail "the setup added an Apps entry"
}
setup_status=0
x wine "$setup" /S >"$out/msi-setup.log" 2>&1 || setup_status=$?
[ "$setup_status" -ne 0 ] || fail "the silent setup ended well beside the per-machine install"
no_window 'Brevora' || fail "the silent setup showed a window"
nothing_for_the_user
echo "silent setup beside the per-machine install: exit code $setup_status, nothing installed"
rm -f "$out/msi-setup.status"
(status=0; x wine "$setup" >>"$out/msi-setup.log" 2>&1 || status=$?; echo "$status" >"$out/msi-setup.status") &
setup_pid=$!
session_track "$setup_pid"
box="$(wait_for_window 'Brevora' 60)" || { shoot "$out/wine_msi_setup_failed.png"; fail "the setup said nothing beside the per-machine install"; }
sleep 1
shoot "$out/wine_msi_setup_refuses.png"
echo "the setup's box: $(x xdotool getwindowname "$box")"
# Its OK button, centred at the bottom of the box.
width="$(x xdotool getwindowgeometry --shell "$box" | sed -n 's/^WIDTH=//p')"
height="$(x xdotool getwindowgeometry --shell "$box" | sed -n 's/^HEIGHT=//p')"
x xdotool mousemove --window "$box" $((width / 2)) $((height - 20)) click 1
wait_for 30 test -s "$out/msi-setup.status" || { shoot "$out/wine_msi_setup_failed.png"; fail "the setup did not end after its box"; }
[ "$(cat "$out/msi-setup.status")" -ne 0 ] || fail "the setup ended well beside the per-machine install"
nothing_for_the_user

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

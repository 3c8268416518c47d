#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix on a private Xvfb display with icewm: installed
# silently for the current user, it puts Brevora in the user's programs folder with a Start-menu
# entry, a start-at-login entry and an "Apps" entry; the installed program starts (its configuration
# window opens); installing again ends the running copy first; the silent uninstaller removes all of
# it but the user's config.ini.
#
# Usage: installer.sh INSTALLER STANDIN OUTPUT_DIR   (STANDIN: the Linux brevora-standin, which the
# installed program asks for its lists)
set -euo pipefail
# shellcheck source=tests/wine/session.sh
source "$(dirname "$0")/session.sh"
isolate_network "$0" "$@"
installer="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
standin="$2"
out="$3"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
[ -f "$installer" ] || fail "no installer at $installer"

session_start "$out/installer"
trap session_stop EXIT

# Windows paths of the prefix's user, and where they are on this machine.
unix_path() { x wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
win_expand() { x wine cmd /c echo "$1" 2>/dev/null | tr -d '\r'; }
reg_value() { x wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

install_dir="$(unix_path "$(win_expand '%LOCALAPPDATA%')\\Programs\\Brevora")"
start_menu="$(unix_path "$(win_expand '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs")"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
apps_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevora'

# --- Silent install -------------------------------------------------------------------------------
x wine "$installer" /S >"$out/installer-setup.log" 2>&1 || fail "the installer failed"
[ -f "$install_dir/Brevora.exe" ] || fail "Brevora.exe is not in $install_dir"
[ -f "$install_dir/platforms/qwindows.dll" ] || fail "the Qt platform plugin was not installed"
[ -f "$install_dir/Desinstalar.exe" ] || fail "no uninstaller"
[ -f "$start_menu/Brevora.lnk" ] || fail "no Start-menu entry in $start_menu"
run_entry="$(reg_value "$run_key" Brevora)"
echo "start at login: $run_entry"
[[ "$run_entry" == *'\Programs\Brevora\Brevora.exe"' ]] || fail "no start-at-login entry for the user: '$run_entry'"
[ "$(reg_value "$apps_key" DisplayName)" = "Brevora" ] || fail "no Apps entry"
[ "$(reg_value "$apps_key" DisplayVersion)" = "2.0.0.0" ] || fail "the Apps entry has the wrong version"
uninstall="$(reg_value "$apps_key" UninstallString)"
echo "uninstall: $uninstall"
[[ "$uninstall" == *'\Programs\Brevora\Desinstalar.exe"' ]] || fail "the Apps entry names no uninstaller: '$uninstall'"

# --- The installed program starts: with no config.ini, the configuration window -------------------
"$standin" --ports-file "$out/installer-ports.json" >"$out/installer-standin.log" 2>&1 &
session_track $!
wait_for 20 test -s "$out/installer-ports.json" || fail "the stand-in did not start (are its default ports in use?)"
start_program "$install_dir/Brevora.exe" "$out/installer-brevora.log"
wait_for_window '^Notificações de protocolo\.$' 60 >/dev/null || { shoot "$out/wine_installed_failed.png"; diagnose "$out/installer-diagnosis.txt"; fail "the installed program did not open its window"; }
sleep 1
shoot "$out/wine_installed.png"

# --- Installing again over the running copy (an update) ends that copy first ---------------------
x wine "$installer" /S >>"$out/installer-setup.log" 2>&1 || fail "the installer failed over a running copy"
wait_for 10 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the installer left the running copy running"
stop_program

# --- Silent uninstall keeps the user's config.ini ---------------------------------------------------
printf '[CONFIG]\r\nLOGIN=demo\r\nESTADO=SP\r\nCITY=3550308\r\nENTIDADE=1001\r\n' >"$install_dir/config.ini"
# The uninstaller copies itself away and runs from there: wait for its work rather than for it.
x wine "$install_dir/Desinstalar.exe" /S >"$out/installer-uninstall.log" 2>&1 || fail "the uninstaller failed"
wait_for 60 test ! -e "$install_dir/Desinstalar.exe" || fail "the uninstaller did not finish"
wait_for 10 test ! -e "$install_dir/Brevora.exe" || fail "Brevora.exe is still installed"
[ -z "$(find "$install_dir" -type f ! -name config.ini)" ] || fail "files left behind: $(find "$install_dir" -type f)"
grep -q "ENTIDADE=1001" "$install_dir/config.ini" || fail "the uninstaller removed config.ini"
[ ! -e "$start_menu/Brevora.lnk" ] || fail "the Start-menu entry is still there"
[ -z "$(reg_value "$run_key" Brevora)" ] || fail "the start-at-login entry is still there"
x wine reg query "$apps_key" >/dev/null 2>&1 && fail "the Apps entry is still there"
echo "Installer passed; screenshot: $out/wine_installed.png"

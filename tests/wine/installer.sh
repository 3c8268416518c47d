#!/usr/bin/env bash
# The per-user Windows installer under Wine, in a fresh prefix on a private Xvfb display with icewm:
# installed silently for the current user, it puts Brevora in the user's programs folder with a
# Start-menu entry, a start-at-login entry and an "Apps" entry (publisher, address); the installed
# program starts (its configuration window opens). As an update path: installing again over the
# running copy ends it and starts it again; a newer build over an older one keeps config.ini and
# leaves one Apps entry, at the newer version, and the program running; a copy started from another
# folder is left alone. The silent uninstaller removes all of it but the user's config.ini.
#
# Usage: installer.sh INSTALLER NEWER_INSTALLER STANDIN OUTPUT_DIR [AUTHORITY]   (NEWER_INSTALLER: the
# same build with a higher version; STANDIN: the Linux brevora-standin, which the installed program
# talks to; AUTHORITY: when the setup was signed, the authority of its certificate, against which the
# installed uninstaller's signature is checked)
set -euo pipefail
# shellcheck source=tests/wine/session.sh
source "$(dirname "$0")/session.sh"
isolate_network "$0" "$@"
installer="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
newer="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
standin="$3"
out="$4"
authority="${5:-}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
[ -f "$installer" ] || fail "no installer at $installer"
[ -f "$newer" ] || fail "no newer installer at $newer"
# The versions, from the installers' names (Brevora-VERSION-setup.exe).
version_of() { basename "$1" | sed -n 's/^Brevora-\(.*\)-setup\.exe$/\1/p'; }
version="$(version_of "$installer")"
newer_version="$(version_of "$newer")"

session_start "$out/installer"
trap session_stop EXIT

install_dir="$(unix_path "$(win_expand '%LOCALAPPDATA%')\\Programs\\Brevora")"
start_menu="$(unix_path "$(win_expand '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs")"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_root='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
apps_key="$uninstall_root\\Brevora"
config_title='^Notificações de protocolo\.$'
popup_title='^Notificação$'

# Running copies of the installed program in this test's prefix (other runs may have theirs).
installed_copies() {
  local pid count=0
  for pid in $(pgrep -f 'Programs[\\/]Brevora[\\/]Brevora\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && count=$((count + 1))
  done
  echo "$count"
}
copies_are() { [ "$(installed_copies)" -eq "$1" ]; }
# Apps entries named Brevora, of any key.
apps_entries() {
  x wine reg query "$uninstall_root" /s 2>/dev/null | tr -d '\r' | grep -c '^ *DisplayName *REG_SZ *Brevora$' || true
}

# --- Silent install -------------------------------------------------------------------------------
x wine "$installer" /S >"$out/installer-setup.log" 2>&1 || fail "the installer failed"
[ -f "$install_dir/Brevora.exe" ] || fail "Brevora.exe is not in $install_dir"
[ -f "$install_dir/platforms/qwindows.dll" ] || fail "the Qt platform plugin was not installed"
[ -f "$install_dir/networkinformation/qnetworklistmanager.dll" ] || fail "the network-list plugin was not installed"
[ -f "$install_dir/Desinstalar.exe" ] || fail "no uninstaller"
[ -f "$start_menu/Brevora.lnk" ] || fail "no Start-menu entry in $start_menu"
run_entry="$(reg_value "$run_key" Brevora)"
echo "start at login: $run_entry"
[[ "$run_entry" == *'\Programs\Brevora\Brevora.exe"' ]] || fail "no start-at-login entry for the user: '$run_entry'"
for value in "DisplayName=Brevora" "DisplayVersion=$version" "Publisher=Equipe Brevora" "URLInfoAbout=https://brevora.example/"; do
  [ "$(reg_value "$apps_key" "${value%%=*}")" = "${value#*=}" ] || fail "the Apps entry lacks $value"
done
uninstall="$(reg_value "$apps_key" UninstallString)"
echo "uninstall: $uninstall"
[[ "$uninstall" == *'\Programs\Brevora\Desinstalar.exe"' ]] || fail "the Apps entry names no uninstaller: '$uninstall'"
if [ -n "$authority" ]; then
  osslsigncode verify -CAfile "$authority" -in "$install_dir/Desinstalar.exe" >"$out/installer-uninstaller-signature.log" 2>&1 ||
    fail "the installed uninstaller is not signed: $(cat "$out/installer-uninstaller-signature.log")"
  echo "the installed uninstaller is signed"
fi

# --- The installed program starts: with no config.ini, the configuration window -------------------
"$standin" --ports-file "$out/installer-ports.json" >"$out/installer-standin.log" 2>&1 &
session_track $!
wait_for 20 test -s "$out/installer-ports.json" || fail "the stand-in did not start (are its default ports in use?)"
start_program "$install_dir/Brevora.exe" "$out/installer-brevora.log"
wait_for_window "$config_title" 60 >/dev/null || { shoot "$out/wine_installed_failed.png"; diagnose "$out/installer-diagnosis.txt"; fail "the installed program did not open its window"; }
sleep 1
shoot "$out/wine_installed.png"

# --- Installing again over the running copy ends that copy and, silent, starts it again -----------
x wine "$installer" /S >>"$out/installer-setup.log" 2>&1 || fail "the installer failed over a running copy"
wait_for 10 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the installer left the running copy running"
wait_for 60 copies_are 1 || fail "the installer did not start the program again"
wait_for_window "$config_title" 60 >/dev/null || fail "the program started again showed no window"
stop_program

# --- A newer build over an older one, the program running with its config.ini ---------------------
printf '[CONFIG]\r\nLOGIN=demo\r\nESTADO=SP\r\nCITY=3550308\r\nENTIDADE=1001\r\n' >"$install_dir/config.ini"
cp "$install_dir/config.ini" "$out/installer-config.ini"
start_program "$install_dir/Brevora.exe" "$out/installer-brevora-2.log"
wait_for_window "$popup_title" 60 >/dev/null || { shoot "$out/wine_update_failed.png"; fail "the configured program brought no popup"; }
x wine "$newer" /S >>"$out/installer-setup.log" 2>&1 || fail "the newer installer failed"
wait_for 10 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the newer installer left the running copy running"
cmp -s "$install_dir/config.ini" "$out/installer-config.ini" || fail "the update changed config.ini"
[ "$(reg_value "$apps_key" DisplayVersion)" = "$newer_version" ] || fail "the Apps entry is not at the newer version"
[ "$(apps_entries)" -eq 1 ] || fail "$(apps_entries) Apps entries after the update"
wait_for 60 copies_are 1 || fail "the update did not start the program again"
# The program started again reads the kept config.ini: straight to its check, whose popup shows.
wait_for_window "$popup_title" 60 >/dev/null || { shoot "$out/wine_update_failed.png"; fail "the updated program brought no popup"; }
shoot "$out/wine_updated.png"
no_window "$config_title" || fail "the updated program asked for its configuration again"
stop_program

# --- A copy started from another folder is not the installer's to end ------------------------------
portable="$out/installer-portable"
rm -rf "$portable"
cp -r "$install_dir" "$portable"
start_program "$portable/Brevora.exe" "$out/installer-portable.log"
wait_for_window "$popup_title" 60 >/dev/null || fail "the portable copy brought no popup"
x wine "$newer" /S >>"$out/installer-setup.log" 2>&1 || fail "the installer failed beside a portable copy"
kill -0 "$program_pid" 2>/dev/null || fail "the installer ended a copy started from another folder"
copies_are 0 || fail "the installer started the program although none of its copies ran"
stop_program

# --- Silent uninstall keeps the user's config.ini ---------------------------------------------------
# The uninstaller copies itself away and runs from there: wait for its work rather than for it.
x wine "$install_dir/Desinstalar.exe" /S >"$out/installer-uninstall.log" 2>&1 || fail "the uninstaller failed"
wait_for 60 test ! -e "$install_dir/Desinstalar.exe" || fail "the uninstaller did not finish"
wait_for 10 test ! -e "$install_dir/Brevora.exe" || fail "Brevora.exe is still installed"
[ -z "$(find "$install_dir" -type f ! -name config.ini)" ] || fail "files left behind: $(find "$install_dir" -type f)"
grep -q "ENTIDADE=1001" "$install_dir/config.ini" || fail "the uninstaller removed config.ini"
[ ! -e "$start_menu/Brevora.lnk" ] || fail "the Start-menu entry is still there"
[ -z "$(reg_value "$run_key" Brevora)" ] || fail "the start-at-login entry is still there"
x wine reg query "$apps_key" >/dev/null 2>&1 && fail "the Apps entry is still there"
echo "Installer passed; screenshots: $out/wine_installed.png $out/wine_updated.png"

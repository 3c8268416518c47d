#!/bin/sh
# Makes a fresh Wine prefix for the tests: make-prefix.sh WINE PREFIX [VOLUME_SERIAL]. Wine's crash
# dialog is switched off, so that a crashing program ends instead of waiting for someone to close a
# box. The recording browser gets local pages too (see below). Drive C: gets the volume serial given (eight hexadecimal digits), read when Wine next starts.
set -eu
wine="$1"
prefix="$2"
rm -rf "$prefix"
export WINEPREFIX="$prefix"
unset DISPLAY
"$wine" wineboot --init
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
# Local pages of a kind of their own (.brevorapage) open in the browser, as web addresses do: a test
# shows with them where a local file handed to the shell would go.
"$wine" reg add 'HKCR\.brevorapage' /ve /d Brevora.TestPage /f >/dev/null
"$wine" reg add 'HKCR\Brevora.TestPage\shell\open\command' /ve /d 'C:\windows\system32\winebrowser.exe "%1"' /f >/dev/null
wineserver -w
[ -n "${3:-}" ] && printf '%s\n' "$3" >"$prefix/drive_c/.windows-serial"
exit 0

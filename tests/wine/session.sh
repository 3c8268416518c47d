# shellcheck shell=bash
# What the Wine end-to-end scripts share: a private X display with icewm, a fresh Wine prefix, the
# processes they start, and small helpers to look at the screen. Sourced, not run.

# shellcheck source=scripts/lib/xsession.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/xsession.sh"

session_pids=()
program_pid=""

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command on the session's display.
x() { DISPLAY="$session_display" "$@"; }

session_track() { session_pids+=("$1"); }

# isolate_network SCRIPT ARGS...: runs the script again in a network namespace of its own (where
# unshare may make one), so that the stand-in's fixed ports cannot clash with another run on this
# machine; its loopback interface is all the network there is.
isolate_network() {
  [ -n "${BREVORA_NETWORK_ISOLATED:-}" ] && return 0
  if unshare --net true 2>/dev/null; then
    # shellcheck disable=SC2016 # $0 and $@ are for the inner shell
    exec env BREVORA_NETWORK_ISOLATED=1 unshare --net sh -c 'ip link set lo up && exec bash "$0" "$@"' "$@"
  fi
  echo "No network namespace here: the stand-in shares this machine's loopback ports." >&2
}

# session_start BASE: Xvfb and icewm, and a fresh Wine prefix BASE-wineprefix: a copy of one made once
# for the output folder (wineboot takes long; a copy of its result is as fresh).
session_start() {
  local base="$1"
  xsession_start "$base-" || fail "Xvfb did not start"
  session_track "$XSESSION_XVFB_PID"
  session_track "$XSESSION_ICEWM_PID"
  session_display="$XSESSION_DISPLAY"
  # icewm is ready once its taskbar has claimed its strip of the screen.
  wait_for 30 taskbar_ready || fail "icewm did not come up"

  export WINEPREFIX="$base-wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  local template stamp
  template="$(dirname "$base")/template-wineprefix"
  stamp="$(wine --version)"
  (
    flock 9
    if [ "$(cat "$template/.made-by" 2>/dev/null)" != "$stamp" ]; then
      rm -rf "$template"
      WINEPREFIX="$template" env -u DISPLAY wine wineboot --init >/dev/null 2>&1
      WINEPREFIX="$template" env -u DISPLAY wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      WINEPREFIX="$template" wineserver -w
      echo "$stamp" >"$template/.made-by"
    fi
  ) 9>"$template.lock"
  cp -a "$template" "$WINEPREFIX"
}

session_stop() {
  stop_program
  local pid
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    pid="${session_pids[i]}"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# wait_for SECONDS COMMAND...: runs the command every 0.2 s until it succeeds or the time is up.
wait_for() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

# The work area icewm leaves free: "x y width height".
work_area() {
  x xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p'
}

taskbar_ready() {
  local area
  area="$(work_area)"
  [ -n "$area" ] && [ "$(echo "$area" | awk '{print $2 + $4}')" -lt 1080 ]
}

# start_program EXE LOG: runs a Windows program from its own folder on the session's display. Every
# Wine program of the session runs on that display: a Wine started without one would leave the
# prefix's desktop without a screen, and the windows of programs after it would never show.
start_program() {
  (cd "$(dirname "$1")" && DISPLAY="$session_display" exec wine "$1") >"$2" 2>&1 &
  program_pid=$!
}

# Ends the Windows program and whatever else runs in the session's prefix.
stop_program() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
  fi
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
}

# The first visible window whose name matches; prints its id.
find_window() {
  x xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 | grep .
}

# wait_for_window PATTERN SECONDS: prints the id of a visible window whose name matches.
wait_for_window() {
  local deadline=$((SECONDS + $2)) id
  while [ $SECONDS -lt "$deadline" ]; do
    id="$(find_window "$1")" && { echo "$id"; return 0; }
    sleep 0.3
  done
  return 1
}

no_window() { ! find_window "$1" >/dev/null; }

# Whether a window (with its frame) lies wholly in the work area, that is above icewm's taskbar.
above_taskbar() {
  local geometry area key value wX=0 wY=0 wWIDTH=0 wHEIGHT=0 ax ay aw ah
  geometry="$(x xdotool getwindowgeometry --shell "$1")" || return 1
  while IFS='=' read -r key value; do
    case "$key" in
      X) wX="$value" ;;
      Y) wY="$value" ;;
      WIDTH) wWIDTH="$value" ;;
      HEIGHT) wHEIGHT="$value" ;;
    esac
  done <<<"$geometry"
  area="$(work_area)"
  read -r ax ay aw ah <<<"$area"
  echo "window $1 at ${wX},${wY} size ${wWIDTH}x${wHEIGHT}; work area ${ax},${ay} ${aw}x${ah}"
  [ "$wX" -ge "$ax" ] && [ "$wY" -ge "$ay" ] && [ $((wX + wWIDTH)) -le $((ax + aw)) ] &&
    [ $((wY + wHEIGHT)) -le $((ay + ah)) ]
}

# diagnose FILE: what a failing check leaves behind for a look afterwards (and prints): whether the
# program still runs, the windows of the display, mapped or not, and the processes of the prefix.
diagnose() {
  {
    if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
      echo "program: running (pid $program_pid)"
    else
      echo "program: not running"
    fi
    echo "windows:"
    x xdotool search --name . 2>/dev/null | while read -r id; do
      echo "  $id $(x xdotool getwindowname "$id" 2>/dev/null) $(x xwininfo -id "$id" 2>/dev/null | sed -n 's/.*Map State: //p')"
    done
    echo "processes:"
    x timeout 30 wine winedbg --command "info process" 2>/dev/null
  } >"$1" 2>&1
  cat "$1" >&2
}

shoot() { x import -window root "$1" 2>/dev/null || echo "no screenshot $1" >&2; }

# The prefix's Windows paths and registry, for the installer tests.
unix_path() { x wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
win_expand() { x wine cmd /c echo "$1" 2>/dev/null | tr -d '\r'; }
reg_value() { x wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

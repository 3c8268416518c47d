# shellcheck shell=bash
# A private X display for the scripts that show Brevora somewhere: Xvfb on a display number nobody holds
# (it picks the first free one and reports it through -displayfd, so nothing is guessed), with the icewm
# window manager for a real taskbar and system tray. Sourced, not run.

# xsession_start PREFIX: starts Xvfb (with a screen of XSESSION_SCREEN, WIDTHxHEIGHT, 1920x1080 by
# default) and icewm; their logs go to PREFIXxvfb.log and PREFIXicewm.log
# and the display number to PREFIXxvfb-display (PREFIX is a folder with a trailing / or a file-name
# stem). Sets XSESSION_DISPLAY (":N"), XSESSION_XVFB_PID and XSESSION_ICEWM_PID; DISPLAY is left as it
# was. When Xvfb does not come up it says why on stderr, leaves nothing running and returns 1.
# shellcheck disable=SC2034 # the XSESSION_ variables are for the scripts that source this one
xsession_start() {
  local prefix="$1" waited
  local display_file="${prefix}xvfb-display" xvfb_log="${prefix}xvfb.log"
  XSESSION_DISPLAY="" XSESSION_XVFB_PID="" XSESSION_ICEWM_PID=""
  rm -f "$display_file"
  # Each in a session of its own: Ctrl+C in the terminal reaches the script, which ends its programs
  # first and the display last, rather than everything at once.
  setsid Xvfb -displayfd 3 -screen 0 "${XSESSION_SCREEN:-1920x1080}x24" -nolisten tcp 3>"$display_file" \
    >"$xvfb_log" 2>&1 &
  XSESSION_XVFB_PID=$!
  # Xvfb writes the number once it accepts clients; a loaded machine may take a while.
  for ((waited = 0; waited < 300; waited++)); do
    [ -s "$display_file" ] && break
    if ! kill -0 "$XSESSION_XVFB_PID" 2>/dev/null; then
      echo "Xvfb did not start. Its log ($xvfb_log):" >&2
      sed 's/^/  /' "$xvfb_log" >&2
      return 1
    fi
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    kill "$XSESSION_XVFB_PID" 2>/dev/null || true
    echo "Xvfb did not report a display within 30 seconds; see $xvfb_log." >&2
    return 1
  fi
  XSESSION_DISPLAY=":$(head -n1 "$display_file")"
  DISPLAY="$XSESSION_DISPLAY" setsid icewm >"${prefix}icewm.log" 2>&1 &
  XSESSION_ICEWM_PID=$!
}

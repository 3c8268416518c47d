#!/usr/bin/env bash
# Runs a command with a private X display of its own: with-display.sh COMMAND [ARGUMENTS...]. Wine
# makes no window at all without a display, and some tests need real windows (a hidden top-level
# window that Windows' broadcasts reach, say) even where Qt draws offscreen.
set -euo pipefail
# shellcheck source=scripts/lib/xsession.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/xsession.sh"
logs="$(mktemp -d)"
trap 'kill "$XSESSION_ICEWM_PID" "$XSESSION_XVFB_PID" 2>/dev/null || true; rm -rf "$logs"' EXIT
xsession_start "$logs/"
status=0
DISPLAY="$XSESSION_DISPLAY" "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Builds an optimised Brevora (build-release/; the tests keep their debug build with its leak report in
# build/), starts the stand-in services on 127.0.0.1 and runs Brevora against them.
# Without a display it starts Xvfb (on a display number nobody holds) with icewm and keeps a screenshot of
# the screen up to date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/lib/xsession.sh
source "$root/scripts/lib/xsession.sh"
build="$root/build-release"
BREVORA_BUILD_TYPE=Release "$root/scripts/build.sh" "$build" -DBREVORA_BUILD_TESTS=OFF

pids=()
runtime_dir=""
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local i pid
  # The newest first, each waited for: Brevora and the window manager end while the display they talk
  # to is still there, so that none of them reports a broken X connection.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[i]}"
    # Each leads a process group of its own (setsid below): the group goes, helpers it started included.
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$runtime_dir" ]; then rm -rf "$runtime_dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Qt keeps its sockets in the session's runtime folder, which a login session gives and a bare shell
# (a container, ssh without a session manager) does not; without one each program warns at start.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  runtime_dir="$(mktemp -d "${TMPDIR:-/tmp}/brevora-runtime.XXXXXX")"
  chmod 700 "$runtime_dir"
  export XDG_RUNTIME_DIR="$runtime_dir"
fi

# The stand-in writes its ports file once every service listens, and ends at once when one of its
# fixed ports is taken: another run (this script, a test, a stand-in started by hand) holds them.
ports_file="$build/standin-ports.json"
rm -f "$ports_file"
# Every program of the run goes in a session of its own: Ctrl+C reaches this script alone, which then ends
# them one by one (cleanup above) rather than all at once.
setsid "$build/brevora-standin" --ports-file "$ports_file" >"$build/standin.log" 2>&1 &
standin=$!
pids+=("$standin")
for _ in $(seq 150); do
  [ -s "$ports_file" ] && break
  if ! kill -0 "$standin" 2>/dev/null; then
    taken="$(sed -n 's/.*cannot listen on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$build/standin.log")"
    if [ -n "$taken" ]; then
      echo "The stand-in's ports are already taken on 127.0.0.1: $taken." >&2
      echo "Another run of Brevora's stand-in (scripts/run.sh, or an end-to-end test) is probably using them;" >&2
      echo "stop it and start this script again." >&2
      exit 1
    fi
    echo "The stand-in services did not start. Its log ($build/standin.log):" >&2
    sed 's/^/  /' "$build/standin.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$ports_file" ]; then
  echo "The stand-in services did not answer within 15 seconds; see $build/standin.log." >&2
  exit 1
fi
documents_port="$(sed -n 's/.*"documents":\([0-9]*\).*/\1/p' "$ports_file")"
echo "Stand-in services started (log: $build/standin.log); admin page: http://127.0.0.1:$documents_port/admin"

# Stops everything with a clear message when a helper the session depends on ends before Brevora.
declare -A helper_names=()
if [ -z "${DISPLAY:-}" ]; then
  xsession_start "$build/" || exit 1
  pids+=("$XSESSION_XVFB_PID" "$XSESSION_ICEWM_PID")
  helper_names[$XSESSION_XVFB_PID]="Xvfb (the virtual display)"
  helper_names[$XSESSION_ICEWM_PID]="icewm (the window manager with the tray)"
  export DISPLAY="$XSESSION_DISPLAY"
  shot="$build/screenshot.png"
  # shellcheck disable=SC2016 # expanded by the inner shell
  setsid bash -c 'while sleep 5; do import -window root "$1.tmp.png" 2>/dev/null && mv "$1.tmp.png" "$1"; done' \
    screenshots "$shot" 2>/dev/null &
  pids+=($!)
  echo "No display: Brevora runs under Xvfb on $DISPLAY with icewm."
  echo "A screenshot of that screen is kept in $shot (renewed every 5 seconds)."
fi
helper_names[$standin]="the stand-in services"

echo "Brevora keeps its settings in $build/config.ini. Stop it with its tray menu's \"Fechar\" or Ctrl+C."
setsid "$build/Brevora" &
brevora=$!
pids+=("$brevora")
watched=("$brevora" "${!helper_names[@]}")
set +e
wait -n -p ended "${watched[@]}"
status=$?
set -e
if [ "$ended" != "$brevora" ]; then
  echo "${helper_names[$ended]} stopped unexpectedly (exit status $status); Brevora is stopped too." >&2
  exit 1
fi
exit "$status"

#!/usr/bin/env bash
# Measures Brevora (Release build) beside a bare Qt tray program: memory when idle, start to tray
# icon, push to popup, idle processor use and wake-ups, and memory across many pushes; and push to
# popup and CPU per push against a bare Qt program that answers a push with a popup (the popup floor),
# the two taking turns. All run on a private Xvfb with icewm, Brevora and the floor against the
# stand-in services, inside a network namespace of their own when we are root (so the stand-in's fixed
# ports cannot clash with anything else).
#
#   bench/run.sh            the full run (about 12 minutes): table on screen, JSON in build-bench/results/
#   bench/run.sh --smoke    a short run that checks the benchmark still works (under a minute and a half
#                           once built), results in build-bench/smoke/
#
# Other options go to the driver: --runs N, --idle-seconds N, --pushes N, --floor-pushes N, --gap-ms N,
# --cycles N, --burst N, --settle-seconds N, --ping-interval N, --first-runs N, --popup-idle-seconds N,
# --idle-runs N, --out DIR.
#
#   bench/run.sh --fleet [--smoke]   the fleet benchmark instead (bench/fleet/): many real copies against
#                           one stand-in (with 100 copies about 6 minutes for a build with fixed periods,
#                           8.5 for drawn ones; the short form about a minute), after the simulation of
#                           large fleets; results in
#                           build-bench/fleet/ (build-bench/fleet-smoke/). Its options: --copies M,
#                           --outage-seconds N, --watch-seconds N, and --program LABEL=PATH (again for
#                           more; the default is this tree's Release build) to measure other builds in
#                           the same sitting.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="$root/bench/footprint"
source "$root/scripts/packages.sh"
# The driver reads the X display through libxcb (and its Damage extension, which tells when a popup
# on screen is drawn anew); unshare and ip give the private network.
BREVORA_PACKAGES+=(libxcb1-dev libxcb-damage0-dev util-linux iproute2)
ensure_packages "${BREVORA_PACKAGES[@]}"

out=""
smoke=0
fleet=0
driver_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --fleet) fleet=1 ;;
    --out) out="$2"; shift ;;
    --out=*) out="${1#--out=}" ;;
    *) driver_args+=("$1") ;;
  esac
  shift
done
if [ "$fleet" -eq 1 ]; then
  # A few copies, a short outage, and the start watched through the first check only: the periods of
  # a shipped build are fixed at build time, so the first periodic check is minutes away.
  if [ "$smoke" -eq 1 ]; then
    driver_args=(--smoke --copies 4 --outage-seconds 8 --watch-seconds 20 "${driver_args[@]}")
  fi
  if [ "$smoke" -eq 1 ]; then
    out="${out:-$root/build-bench/fleet-smoke}"
  else
    out="${out:-$root/build-bench/fleet}"
  fi
elif [ "$smoke" -eq 1 ]; then
  # A few pushes, a short idle time, no long series; later options still win.
  # The popup after idle waits 20 s instead of 5 minutes, and the first popup after start is taken once.
  driver_args=(--smoke --runs 1 --idle-seconds 5 --pushes 5 --floor-pushes 5 --cycles 20 --burst 10 --settle-seconds 6
               --first-runs 1 --popup-idle-seconds 20 --idle-runs 1 "${driver_args[@]}")
  out="${out:-$root/build-bench/smoke}"
else
  out="${out:-$root/build-bench/results}"
fi
out="$(realpath -m "$out")"
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  if [ ! -e "$out/results.json" ] && [ ! -e "$out/events.log" ] && [ ! -e "$out/simulation.txt" ]; then
    echo "bench: $out is not empty and holds no earlier results; choose another --out" >&2
    exit 2
  fi
  rm -rf "$out"
fi
mkdir -p "$out"

# Brevora and the stand-in as a deployment builds them, and the benchmark's own two programs, each in a
# build folder of their own (the tests keep build/); warnings are errors when BREVORA_WERROR=ON, as in
# the other scripts.
release="$root/build-bench/release"
tools="$root/build-bench/tools"
echo "Building Brevora (Release) in $release"
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVORA_BUILD_TESTS=OFF \
  -DBREVORA_WERROR="${BREVORA_WERROR:-OFF}" >/dev/null
cmake --build "$release" --target Brevora brevora-standin
revision="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  revision="$revision+changes"
fi

if [ "$fleet" -eq 1 ]; then
  fleet_tools="$root/build-bench/fleet-tools"
  echo "Building the fleet driver, its connect record and the simulation in $fleet_tools"
  cmake -S "$root/bench/fleet" -B "$fleet_tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBREVORA_WERROR="${BREVORA_WERROR:-OFF}" >/dev/null
  cmake --build "$fleet_tools"
  # The simulation first: it takes a second, and its table stands even if the real copies cannot run.
  if [ "$smoke" -eq 1 ]; then sizes=1000,10000; else sizes=1000,10000,100000; fi
  {
    "$fleet_tools/brevora-fleet-sim" --copies "$sizes" --handshakes 5000 --json "$out/simulation-5000.json"
    echo
    "$fleet_tools/brevora-fleet-sim" --copies "${sizes##*,}" --handshakes 1000 --outage-only --json "$out/simulation-1000.json"
  } | tee "$out/simulation.txt"
  has_program=0
  for argument in "${driver_args[@]}"; do
    [ "$argument" = "--program" ] && has_program=1
  done
  [ "$has_program" -eq 1 ] || driver_args+=(--program "this=$release/Brevora")
  session=("$bench/session.sh" "$out" "$fleet_tools/brevora-fleet" --standin "$release/brevora-standin"
           --preload "$fleet_tools/libfleet-connect-log.so" --revision "$revision" "${driver_args[@]}")
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    exec unshare --net -- bash "${session[@]}"
  fi
  echo "bench: no private network namespace (it needs root); the stand-in's default ports must be free." >&2
  exec bash "${session[@]}"
fi

echo "Building the bare tray program, the popup floor and the driver in $tools"
cmake -S "$bench" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVORA_WERROR="${BREVORA_WERROR:-OFF}" >/dev/null
cmake --build "$tools"

session=("$bench/session.sh" "$out" "$tools/brevora-bench" --bare "$tools/bare-tray" --floor "$tools/popup-floor"
         --brevora "$release/Brevora"
         --standin "$release/brevora-standin" --revision "$revision" "${driver_args[@]}")
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- bash "${session[@]}"
fi
echo "bench: no private network namespace (it needs root); the stand-in's default ports must be free." >&2
exec bash "${session[@]}"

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
driver_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --out) out="$2"; shift ;;
    --out=*) out="${1#--out=}" ;;
    *) driver_args+=("$1") ;;
  esac
  shift
done
if [ "$smoke" -eq 1 ]; then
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
  if [ ! -e "$out/results.json" ] && [ ! -e "$out/events.log" ]; then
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
echo "Building the bare tray program, the popup floor and the driver in $tools"
cmake -S "$bench" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVORA_WERROR="${BREVORA_WERROR:-OFF}" >/dev/null
cmake --build "$tools"

revision="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  revision="$revision+changes"
fi

session=("$bench/session.sh" "$out" "$tools/brevora-bench" --bare "$tools/bare-tray" --floor "$tools/popup-floor"
         --brevora "$release/Brevora"
         --standin "$release/brevora-standin" --revision "$revision" "${driver_args[@]}")
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- bash "${session[@]}"
fi
echo "bench: no private network namespace (it needs root); the stand-in's default ports must be free." >&2
exec bash "${session[@]}"

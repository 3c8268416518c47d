#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in build-fuzz/ and runs each of them for
# a while, starting from the seeds in fuzz/seeds/ and the corpus earlier runs grew in build-fuzz/corpus/.
# Usage: scripts/fuzz.sh [--seconds N] [target...]   (N per target, default 20; targets: json ini dispatch http)
# A crash stops the run with the input that caused it in build-fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(json ini dispatch http)

source "$root/scripts/packages.sh"
ensure_packages
ensure_packages "${BREVORA_FUZZ_PACKAGES[@]}"

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DBREVORA_WERROR="${BREVORA_WERROR:-OFF}" -DBREVORA_SANITIZE=ON -DBREVORA_FUZZ=ON \
  -DBREVORA_BUILD_TESTS=OFF -DBREVORA_BUILD_STANDIN=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz_$target.log"
  echo "fuzz.sh: fuzz_$target for ${seconds} s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" "$root/fuzz/seeds/$target" &>"$log"; then
    tail -n 60 "$log" >&2
    echo "fuzz.sh: fuzz_$target found a fault; the input is in $build/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::new_units_added)' "$log" || true
done

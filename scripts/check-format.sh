#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted as .clang-format says; lists the files that
# are not and fails. With --fix, formats them in place instead.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/packages.sh"
ensure_packages "${BREVORA_FORMAT_PACKAGES[@]}"

fix=0
case "${1:-}" in
  --fix) fix=1 ;;
  "") ;;
  *) echo "Unknown argument: $1 (usage: scripts/check-format.sh [--fix])" >&2; exit 2 ;;
esac

cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "$fix" -eq 1 ]; then
  clang-format -i "${files[@]}"
  echo "Formatted ${#files[@]} files."
  exit 0
fi
unformatted=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format says (scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files as .clang-format says."

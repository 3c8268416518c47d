#!/usr/bin/env bash
# Checks every shell script of the repository with shellcheck (the *.sh files, sourced ones included,
# and whatever starts with a shell's #! line); fails on any finding. Run from anywhere.
# Usage: scripts/check-scripts.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BREVORA_SHELLCHECK_PACKAGES[@]}"

cd "$root"
scripts=()
while IFS= read -r file; do
  case "$file" in
    *.sh) scripts+=("$file") ;;
    *) [ -f "$file" ] && head -n1 "$file" | grep -Eq '^#!.*[/ ](ba|da)?sh\b' && scripts+=("$file") ;;
  esac
done < <(git ls-files)
# -x follows the scripts each one sources; the "# shellcheck source=" lines name them from the root.
shellcheck -x "${scripts[@]}"
echo "Shell scripts: ${#scripts[@]} files pass shellcheck."

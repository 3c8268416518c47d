#!/usr/bin/env bash
# Checks the Authenticode signatures of signed Windows files against the authority that issued the
# signing certificate: each verifies as made, and fails with one byte changed in what it signs. An
# NSIS setup (*-setup.exe, opened with 7z) and an MSI package (*.msi, opened with msiextract) are
# checked whole and then every executable and DLL they carry, the same way: where only signed code
# may run, one unsigned file inside stops the install or the program.
#
# Usage: signatures.sh AUTHORITY.pem FILE...
set -euo pipefail
authority="$1"
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

# check FILE NAME: verifies the file, then a copy of it with one byte changed.
check() {
  local file="$1" name="$2" log
  log="$work/$(echo "$name" | tr '/$ ' '___')"
  if ! osslsigncode verify -CAfile "$authority" -in "$file" >"$log.log" 2>&1; then
    echo "FAIL: $name does not verify:" >&2
    sed 's/^/  /' "$log.log" >&2
    status=1
    return
  fi
  grep -q 'Message digest algorithm *: SHA256' "$log.log" || { echo "FAIL: $name is not signed with SHA-256" >&2; status=1; }
  # One byte in the middle of the file (program code or packed data, signed in every kind of file).
  cp "$file" "$log.changed"
  local offset byte
  offset=$(($(stat -c %s "$file") / 2))
  byte="$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')"
  printf '%b' "\\0$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$log.changed" bs=1 seek="$offset" conv=notrunc status=none
  if osslsigncode verify -CAfile "$authority" -in "$log.changed" >"$log.changed.log" 2>&1; then
    echo "FAIL: $name still verifies with byte $offset changed" >&2
    status=1
    return
  fi
  rm -f "$log.changed"
  echo "$name: signed (SHA-256) by $(sed -n 's/^\s*Subject: //p' "$log.log" | head -n1); one changed byte fails"
}

# Whether a file is a PE image (an executable or a DLL, whatever its name): "MZ", then "PE\0\0"
# where the DOS header says.
is_pe() {
  [ "$(head -c2 "$1")" = MZ ] || return 1
  local at
  at="$(od -An -tu4 -j 60 -N4 "$1" | tr -d ' ')"
  [ "$(od -An -c -j "$at" -N4 "$1" 2>/dev/null | tr -d ' ')" = 'PE\0\0' ]
}

# inside PACKAGE NAME: every PE file the package carries; Brevora.exe and end-running.exe among them.
inside() {
  local package="$1" name="$2" dir="$work/contents-$2" found=0 file
  mkdir -p "$dir"
  case "$name" in
    *.msi) msiextract -C "$dir" "$package" >"$dir.log" 2>&1 || { echo "FAIL: msiextract could not open $name" >&2; status=1; return; } ;;
    *) 7z x -y -o"$dir" "$package" >"$dir.log" 2>&1 || { echo "FAIL: 7z could not open $name" >&2; status=1; return; } ;;
  esac
  for required in Brevora.exe end-running.exe; do
    [ -n "$(find "$dir" -type f -name "$required" -print -quit)" ] || { echo "FAIL: $name carries no $required" >&2; status=1; }
  done
  while IFS= read -r file; do
    is_pe "$file" || continue
    found=$((found + 1))
    check "$file" "$name:${file#"$dir"/}"
  done < <(find "$dir" -type f | sort)
  echo "$name: $found executables and DLLs inside checked"
}

for file in "$@"; do
  name="$(basename "$file")"
  check "$file" "$name"
  case "$name" in
    *-setup.exe | *.msi) inside "$file" "$name" ;;
  esac
done
exit "$status"

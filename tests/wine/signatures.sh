#!/usr/bin/env bash
# Checks the Authenticode signatures of signed Windows files against the authority that issued the
# signing certificate: each verifies as made, and fails with one byte changed in what it signs.
#
# Usage: signatures.sh AUTHORITY.pem FILE...
set -euo pipefail
authority="$1"
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for file in "$@"; do
  name="$(basename "$file")"
  if ! osslsigncode verify -CAfile "$authority" -in "$file" >"$work/$name.log" 2>&1; then
    echo "FAIL: $name does not verify:" >&2
    cat "$work/$name.log" >&2
    status=1
    continue
  fi
  grep -q 'Message digest algorithm *: SHA256' "$work/$name.log" || { echo "FAIL: $name is not signed with SHA-256" >&2; status=1; }
  # One byte in the middle of the file (program code or packed data, signed in every kind of file).
  cp "$file" "$work/$name"
  offset=$(($(stat -c %s "$file") / 2))
  byte="$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')"
  printf '%b' "\\0$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$work/$name" bs=1 seek="$offset" conv=notrunc status=none
  if osslsigncode verify -CAfile "$authority" -in "$work/$name" >"$work/$name.changed.log" 2>&1; then
    echo "FAIL: $name still verifies with byte $offset changed" >&2
    status=1
    continue
  fi
  echo "$name: signed (SHA-256) by $(sed -n 's/^\s*Subject: //p' "$work/$name.log" | head -n1); one changed byte fails"
done
exit "$status"

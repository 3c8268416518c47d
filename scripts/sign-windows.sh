#!/usr/bin/env bash
# Signs Windows files (executables, NSIS setups, MSI packages) in place with Authenticode: SHA-256,
# program name "Brevora", with osslsigncode. scripts/build-windows.sh calls it, and NSIS calls it on
# the uninstaller it makes.
#
# Usage: scripts/sign-windows.sh SIGNING FILE...
#   SIGNING: --sign-cert CHAIN.pem --sign-key KEY.pem, or --sign-pkcs12 FILE.p12; then optionally
#            --sign-pass-file FILE (the key's password) and --timestamp URL (an RFC 3161 service)
set -euo pipefail
cert="" key="" pkcs12="" pass_file="" timestamp=""
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sign-cert) cert="$2"; shift 2 ;;
    --sign-key) key="$2"; shift 2 ;;
    --sign-pkcs12) pkcs12="$2"; shift 2 ;;
    --sign-pass-file) pass_file="$2"; shift 2 ;;
    --timestamp) timestamp="$2"; shift 2 ;;
    -*) echo "Unknown argument: $1" >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
if [ -n "$pkcs12" ]; then
  [ -z "$cert$key" ] || { echo "--sign-pkcs12 goes without --sign-cert and --sign-key" >&2; exit 2; }
  [ -f "$pkcs12" ] || { echo "No PKCS#12 file at $pkcs12" >&2; exit 1; }
  options=(-pkcs12 "$pkcs12")
else
  if [ -z "$cert" ] || [ -z "$key" ]; then
    echo "Signing needs --sign-cert and --sign-key (or --sign-pkcs12)" >&2
    exit 2
  fi
  if [ ! -f "$cert" ] || [ ! -f "$key" ]; then
    echo "No certificate at $cert or no key at $key" >&2
    exit 1
  fi
  options=(-certs "$cert" -key "$key")
fi
# The password is read from its file by osslsigncode itself: it never shows in a process list.
[ -n "$pass_file" ] && options+=(-readpass "$pass_file")
[ -n "$timestamp" ] && options+=(-ts "$timestamp")
[ ${#files[@]} -gt 0 ] || { echo "No file to sign" >&2; exit 2; }

for file in "${files[@]}"; do
  rm -f "$file.signed"
  if ! osslsigncode sign "${options[@]}" -h sha256 -n Brevora -in "$file" -out "$file.signed" >"$file.signing.log" 2>&1; then
    cat "$file.signing.log" >&2
    rm -f "$file.signed" "$file.signing.log"
    echo "Signing $file failed" >&2
    exit 1
  fi
  rm -f "$file.signing.log"
  mv "$file.signed" "$file"
done

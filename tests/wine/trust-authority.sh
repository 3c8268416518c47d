#!/bin/sh
# Makes the current user of a Wine prefix trust a certificate authority, as an administrator would
# with "certutil -user -addstore Root" on Windows (Wine's certutil adds nothing). Wine's crypt32
# reads the user's Root store from the registry: one key per certificate, named by the SHA-1 of its
# DER form, whose "Blob" is a serialized store element: property 32 (the encoded certificate), a
# reserved 1, the length, then the DER, the numbers as 32-bit little-endian.
#
# Usage: trust-authority.sh AUTHORITY.pem   (WINEPREFIX names the prefix; DISPLAY as for its programs)
set -eu
pem="$1"
der="$(mktemp)"
trap 'rm -f "$der"' EXIT
openssl x509 -in "$pem" -outform DER -out "$der"
thumbprint="$(sha1sum "$der" | cut -d' ' -f1 | tr 'a-f' 'A-F')"
le32() { printf '%08x' "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
blob="$(le32 32)$(le32 1)$(le32 "$(stat -c %s "$der")")$(od -An -v -tx1 "$der" | tr -d ' \n')"
"${WINE:-wine}" reg add "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumbprint" \
  /v Blob /t REG_BINARY /d "$blob" /f >/dev/null
echo "trusted for the prefix's user: $(openssl x509 -in "$pem" -noout -subject) ($thumbprint)"

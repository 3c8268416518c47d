#!/usr/bin/env bash
# Makes a throw-away test authority and a code-signing certificate from it, for a test run's signing
# of the Windows files: DIR/authority.pem, DIR/signing-chain.pem (the certificate, then the authority)
# and DIR/signing-key.pem. Both last two days; the authority's key is deleted once it has signed.
# Nothing of it may leave the build folder.
#
# Usage: make-signing-certificate.sh DIR
set -euo pipefail
dir="$1"
rm -rf "$dir"
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:3072 -sha256 -nodes -days 2 -subj "/O=Brevora tests/CN=Brevora test authority" \
  -keyout authority-key.pem -out authority.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:3072 -sha256 -nodes -subj "/O=Brevora tests/CN=Brevora test signing" \
  -keyout signing-key.pem -out signing.csr 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signing.ext
openssl x509 -req -sha256 -days 2 -in signing.csr -CA authority.pem -CAkey authority-key.pem -CAcreateserial \
  -extfile signing.ext -out signing.pem 2>/dev/null
cat signing.pem authority.pem >signing-chain.pem
rm -f authority-key.pem authority.srl signing.csr signing.ext signing.pem

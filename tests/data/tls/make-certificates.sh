#!/usr/bin/env bash
# Makes the certificates of the TLS tests again (they are kept in the repository, so that every
# platform's tests use the same ones, also where no tool can make certificates). Needs the openssl
# command. Nothing here protects anything: the keys are public.
#
#   ca.pem / ca.key          the test authority the tests trust
#   server.key               the one key of every server certificate below
#   server.pem               127.0.0.1 and localhost, from the test authority, valid until 2126
#   expired.pem              127.0.0.1 and localhost, from the test authority, valid in 2020 only
#   other-host.pem           only the name brevora-other-host.invalid, from the test authority
#   proxied.pem              only the name messaging.brevora.test (which only the tests' proxy resolves),
#                            from the test authority
#   untrusted.pem            127.0.0.1 and localhost, from untrusted-ca.pem, an authority nobody trusts
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

authority() { # name, common name
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.pem" -days 36500 \
    -subj "/O=Brevora tests/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# issue NAME CA SUBJECT-ALT-NAMES START END
issue() {
  local dir="$work/$2"
  mkdir -p "$dir"
  : >"$dir/index.txt"
  cat >"$dir/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
x509_extensions = server
[anything]
commonName = supplied
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $3
CNF
  openssl rand -hex 16 >"$dir/serial"
  openssl req -new -key server.key -subj "/CN=Brevora test server" -out "$work/$1.csr" 2>/dev/null
  openssl ca -batch -config "$dir/ca.cnf" -cert "$2.pem" -keyfile "$2.key" -in "$work/$1.csr" \
    -startdate "$4" -enddate "$5" -notext -out "$1.pem" 2>/dev/null
}

authority ca "Brevora test CA"
authority untrusted-ca "Brevora untrusted test CA"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out server.key 2>/dev/null
loopback="IP:127.0.0.1,DNS:localhost"
issue server ca "$loopback" 20260101000000Z 21260101000000Z
issue expired ca "$loopback" 20200101000000Z 20210101000000Z
issue other-host ca "DNS:brevora-other-host.invalid" 20260101000000Z 21260101000000Z
issue proxied ca "DNS:messaging.brevora.test" 20260101000000Z 21260101000000Z
issue untrusted untrusted-ca "$loopback" 20260101000000Z 21260101000000Z
rm -f untrusted-ca.key

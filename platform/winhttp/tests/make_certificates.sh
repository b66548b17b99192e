#!/bin/sh
# Makes the certificates of the TLS tests in $2 with the openssl at $1, one key for all of them:
#   good.pem        self-signed, for localhost and 127.0.0.1
#   expired.pem     the same names, valid only in the year 2000
#   other-host.pem  for other.example only
#   other-ip.pem    for 127.0.0.2 only
#   client-only.pem for 127.0.0.1, but its key may only sign for clients
set -e
openssl=$1
out=$2
rm -rf "$out"
mkdir -p "$out/db"
cd "$out"
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
self() {  # name, subjectAltName, further -addext arguments
  name=$1
  san=$2
  shift 2
  "$openssl" req -x509 -key key.pem -out "$name.pem" -days 3650 -subj /CN=tessel-test \
    -addext "subjectAltName=$san" "$@"
}
"$openssl" req -x509 $key -keyout key.pem -out good.pem -days 3650 -subj /CN=tessel-test \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
self other-host DNS:other.example
self other-ip IP:127.0.0.2
self client-only IP:127.0.0.1 -addext extendedKeyUsage=clientAuth
# openssl req cannot date a certificate in the past; openssl ca can.
touch db/index.txt
echo 01 >db/serial
cat >ca.cnf <<'END'
[ca]
default_ca = test
[test]
database = db/index.txt
new_certs_dir = db
serial = db/serial
default_md = sha256
policy = any
copy_extensions = copy
[any]
commonName = supplied
END
"$openssl" req -new -key key.pem -out expired.csr -subj /CN=tessel-test \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1
"$openssl" ca -batch -config ca.cnf -selfsign -keyfile key.pem -in expired.csr -out expired.pem \
  -startdate 20000101000000Z -enddate 20010101000000Z -notext 2>/dev/null

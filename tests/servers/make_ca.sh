#!/usr/bin/env bash
# Makes the test certificate authority and one server certificate for
# localhost / 127.0.0.1, used by the local TLS test servers, and the two
# certificates of the scripted home server (home.crt for its data role,
# upd.crt for its update role), which the program knows by their digests.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
if [ ! -f server.crt ] || [ ! -f ca.crt ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Vantrel Test CA" \
    -keyout ca.key -out ca.crt -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > ext.cnf
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile ext.cnf -out server.crt >/dev/null 2>&1
fi
for name in home upd; do
  [ -f $name.crt ] && [ -f $name.key ] && continue
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Vantrel $name role" \
    -keyout $name.key -out $name.crt >/dev/null 2>&1
done

#!/usr/bin/env bash
# Builds a release-like shell with no certificate compiled in (build/relnet, for the loopback
# fixture at https://localhost:PORT), a local certificate authority and a localhost certificate it
# signed (build/relnet-ca), and runs release_recovery.py: the network process is killed under the
# running shell, which trusts the authority only through its own trust store. Needs root (a mount
# namespace for the shell's trust store). PORT defaults to 47450.
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"
port=${1:-47450}

bash scripts/install-deps.sh
ca=$QF_ROOT/build/relnet-ca
if [[ ! -f $ca/bundle.pem ]]; then
  mkdir -p "$ca"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 365 \
    -subj "/CN=Quillfen local test authority" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$ca/key.pem" -out "$ca/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$ca/server.ext"
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
    -out "$ca/cert.pem" -days 365 -extfile "$ca/server.ext" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$ca/ca.pem" >"$ca/bundle.pem"
fi
qf_configure "$QF_ROOT/build/relnet" "https://localhost:$port" "" \
  -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCH=OFF
cmake --build "$QF_ROOT/build/relnet" -j2 --target quillfen
exec /usr/bin/python3 bench/network_process/release_recovery.py --shell "$QF_ROOT/build/relnet/src/main/quillfen" \
  --port "$port" --authority "$ca"

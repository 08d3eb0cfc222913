#!/usr/bin/env bash
# Soak of the whole shell (not part of CI's run; takes the given time, 30 minutes by default).
# Builds build/soak like the test build (preset "test" settings, shell only) for the loopback
# fixture on a port reserved for the run, then runs tests/soak/soak.py against it. Arguments go to
# soak.py, e.g. --minutes 5 --json build/soak/soak.json
#
# QF_SOAK_FROM=build/test soaks a copy of the shell of that test build instead of building one (the
# copy keeps its port; the run reserves it, so test runs meanwhile move to another port).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

build=$QF_ROOT/build/soak
cert=$QF_ROOT/build/test-cert

bash scripts/install-deps.sh
qf_make_cert "$cert"
if [[ -n ${QF_SOAK_FROM:-} ]]; then
  from=$(cd "$QF_SOAK_FROM" && pwd)
  port=$(sed -n 's|^QUILLFEN_APP_URL:[A-Z]*=https://localhost:\([0-9]*\)$|\1|p' "$from/CMakeCache.txt")
  if [[ -z $port ]]; then
    echo "soak: $from is not a test build (QUILLFEN_APP_URL is not https://localhost:<port>)" >&2
    exit 1
  fi
  if ! qf_lock_port "$port" || ! qf_ports_free "$port"; then
    echo "soak: port $port of $from is in use by another run; run scripts/test.sh once to move it" >&2
    exit 1
  fi
  QF_TEST_PORT=$port
  mkdir -p "$build/bin"
  cp "$from/src/main/quillfen" "$from/src/main/quillfen-gtk.so" "$build/bin/"
  cp -r "$from/src/main/quillfen-web-extensions" "$build/bin/"
  shell=$build/bin/quillfen
else
  qf_reserve_test_port "$build"
  qf_without_lock cmake --preset test -B "$build" -DQUILLFEN_APP_URL="https://localhost:$QF_TEST_PORT" \
    -DQUILLFEN_TRUSTED_CERT="$cert/cert.pem" -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCH=OFF
  qf_without_lock cmake --build "$build" -j2 --target quillfen
  shell=$build/src/main/quillfen
fi
echo "soak: $shell, fixture port $QF_TEST_PORT (reserved for this run)"

export QF_E2E_SHELL=$shell QF_E2E_PORT=$QF_TEST_PORT \
  QF_E2E_CERT=$cert/cert.pem QF_E2E_KEY=$cert/key.pem QF_E2E_FIXTURE=$QF_ROOT/tests/e2e/fixture \
  QF_E2E_ARTIFACTS=$build/artifacts PYTHONDONTWRITEBYTECODE=1
qf_without_lock /usr/bin/python3 tests/soak/soak.py "$@"

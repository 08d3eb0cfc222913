#!/usr/bin/env bash
# Soak of the whole shell (not part of CI's run; takes the given time, 30 minutes by default):
# builds build/soak like the test build (preset "test" settings, shell only) for the loopback
# fixture on a port reserved for the run, then runs tests/soak/soak.py against it. Arguments go to
# soak.py, e.g. --minutes 5 --json build/soak/soak.json
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

build=$QF_ROOT/build/soak
cert=$QF_ROOT/build/test-cert

bash scripts/install-deps.sh
qf_make_cert "$cert"
qf_reserve_test_port "$build"
echo "soak: fixture port $QF_TEST_PORT (reserved for this run)"
qf_without_lock cmake --preset test -B "$build" -DQUILLFEN_APP_URL="https://localhost:$QF_TEST_PORT" \
  -DQUILLFEN_TRUSTED_CERT="$cert/cert.pem" -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCH=OFF
qf_without_lock cmake --build "$build" -j2 --target quillfen quillfen-gtk

export QF_E2E_SHELL=$build/src/main/quillfen QF_E2E_PORT=$QF_TEST_PORT \
  QF_E2E_CERT=$cert/cert.pem QF_E2E_KEY=$cert/key.pem QF_E2E_FIXTURE=$QF_ROOT/tests/e2e/fixture \
  QF_E2E_ARTIFACTS=$build/artifacts PYTHONDONTWRITEBYTECODE=1
qf_without_lock /usr/bin/python3 tests/soak/soak.py "$@"

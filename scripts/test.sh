#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the test build (build/test) for the loopback
# fixture at https://localhost:47443 with its own certificate, and runs CTest (unit, conformance,
# fuzz, e2e, ...). Extra arguments go to ctest, e.g. scripts/test.sh -L e2e
# QUILLFEN_TEST_PORT picks another fixture port, for a machine where 47443 is taken.
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

build=$QF_ROOT/build/test
started=$SECONDS

bash scripts/install-deps.sh
qf_make_cert "$QF_ROOT/build/test-cert"
qf_configure "$build" "https://localhost:${QUILLFEN_TEST_PORT:-47443}" "$QF_ROOT/build/test-cert/cert.pem" \
  -DCMAKE_BUILD_TYPE=Debug -DQUILLFEN_WERROR=ON
cmake --build "$build" -j2
echo "test.sh: built in $((SECONDS - started)) s"

# A test without its own limit gets 15 minutes; e2e tests set theirs (see tests/e2e).
status=0
ctest --test-dir "$build" --output-on-failure --timeout 900 -j2 "$@" || status=$?
echo "test.sh: finished in $((SECONDS - started)) s with status $status"
exit "$status"

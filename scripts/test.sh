#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the test build (preset "test", build/test) for
# the loopback fixture at https://localhost:<port> with its own certificate, and runs CTest (unit,
# conformance, stress, e2e, ...). Extra arguments go to ctest, e.g. scripts/test.sh -L e2e
#
# The port is compiled into the build. The run reserves it for its whole length (scripts/lib.sh,
# qf_reserve_test_port), so two runs on one machine never share one: by default the port of the
# last run if it is free, else a new free one (the build is then reconfigured and relinked).
# QUILLFEN_TEST_PORT=<port> builds for that fixed port instead; a second run for the same port
# waits for the first to end.
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

build=$QF_ROOT/build/test
started=$SECONDS

bash scripts/install-deps.sh
qf_make_cert "$QF_ROOT/build/test-cert"
qf_reserve_test_port "$build"
echo "test.sh: fixture port $QF_TEST_PORT (reserved for this run)"
qf_without_lock cmake --preset test -DQUILLFEN_APP_URL="https://localhost:$QF_TEST_PORT" \
  -DQUILLFEN_TRUSTED_CERT="$QF_ROOT/build/test-cert/cert.pem"
qf_without_lock cmake --build --preset test -j2
echo "test.sh: built in $((SECONDS - started)) s"

# A test without its own limit gets 15 minutes; e2e tests set theirs (see tests/e2e).
status=0
qf_without_lock ctest --preset test --timeout 900 -j2 "$@" || status=$?
echo "test.sh: finished in $((SECONDS - started)) s with status $status"
exit "$status"

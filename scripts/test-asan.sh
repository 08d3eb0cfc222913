#!/usr/bin/env bash
# Builds the core with the address and undefined-behaviour sanitizers (preset "asan", build/asan)
# and runs the unit and conformance tests there; any report fails the test. Extra arguments go to
# ctest.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
started=$SECONDS

bash scripts/install-deps.sh
cmake --preset asan
cmake --build --preset asan -j2
echo "test-asan.sh: built in $((SECONDS - started)) s"

status=0
ctest --preset asan --timeout 900 -j2 "$@" || status=$?
echo "test-asan.sh: finished in $((SECONDS - started)) s with status $status"
exit "$status"

#!/usr/bin/env bash
# Runs the tests of the Windows build (scripts/build-windows.sh builds it) under Wine, on a private
# Xvfb display, in a fresh Wine prefix that is removed afterwards. Extra arguments go to ctest,
# e.g. scripts/test-windows.sh -L unit
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
build=$QF_ROOT/build/windows/cross
started=$SECONDS
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "test-windows: no Windows build in $build; run scripts/build-windows.sh first" >&2
  exit 1
fi

qf_wine_prefix quillfen-wine
status=0
qf_wine_run test-windows 1920x1080x24 ctest --test-dir "$build" --output-on-failure --timeout 300 -j2 "$@" ||
  status=$?
echo "test-windows: finished in $((SECONDS - started)) s with status $status"
exit "$status"

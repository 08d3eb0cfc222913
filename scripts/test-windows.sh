#!/usr/bin/env bash
# Runs the tests of the Windows build (scripts/build-windows.sh builds it) under Wine, on a private
# Xvfb display, in a fresh Wine prefix that is removed afterwards. Extra arguments go to ctest,
# e.g. scripts/test-windows.sh -L unit
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$QF_ROOT/build/windows/cross
started=$SECONDS
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "test-windows: no Windows build in $build; run scripts/build-windows.sh first" >&2
  exit 1
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-wine.XXXXXX")
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
# No Mono and no Gecko: nothing here needs them, and their installers would ask on screen.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One display for the whole run: the prefix's first start, and every test after it, use it.
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  set -e
  # One Wine server for the whole run, started before the prefix with its output going nowhere, so
  # that it and the service processes it starts hold no test'"'"'s output pipe: a server that a
  # test'"'"'s own `wine` started would keep that pipe open, and whoever reads it would wait for the
  # server to end.
  wineserver -p >/dev/null 2>&1
  wineboot --init >/dev/null 2>&1
  echo "test-windows: Wine prefix ready in $SECONDS s"
  ctest --test-dir "$0" --output-on-failure --timeout 300 -j2 "${@}"
' "$build" "$@" || status=$?
echo "test-windows: finished in $((SECONDS - started)) s with status $status"
exit "$status"

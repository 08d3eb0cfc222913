#!/usr/bin/env bash
# Runs the Windows hand-off benchmark under Wine, in a fresh prefix on a private Xvfb display, as
# scripts/test-windows.sh runs the tests. Needs scripts/build-windows.sh first. Arguments go to
# windows_handoff_bench.py (e.g. --runs 50).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-wine.XXXXXX")
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  set -e
  wineserver -p >/dev/null 2>&1
  wineboot --init >/dev/null 2>&1
  exec python3 "$0" "$@"
' "$QF_ROOT/bench/handoff/windows_handoff_bench.py" "$@"

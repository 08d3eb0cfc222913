#!/usr/bin/env bash
# Runs the Windows hand-off benchmark under Wine, in a fresh prefix on a private Xvfb display, as
# scripts/test-windows.sh runs the tests. Needs scripts/build-windows.sh first. Arguments go to
# windows_handoff_bench.py (e.g. --runs 50).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
qf_wine_prefix quillfen-wine
qf_wine_run windows-handoff 1920x1080x24 python3 "$QF_ROOT/bench/handoff/windows_handoff_bench.py" "$@"

#!/usr/bin/env bash
# Builds the shell for the loopback fixture in release mode (build/bench) and runs the click-to-open
# benchmark. Arguments go to open_bench.py (e.g. --runs 60 --json out.json).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

qf_build_bench_shell
exec /usr/bin/python3 bench/navigation_open/open_bench.py --shell "$QF_ROOT/build/bench/src/main/quillfen" "$@"

#!/usr/bin/env bash
# Builds the shell for the loopback fixture in release mode (build/bench) and measures the CPU that
# the splash page costs while the app's server accepts and never answers. Arguments go to
# splash_cpu_bench.py (e.g. --runs 5 --window 20).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

qf_build_bench_shell
exec /usr/bin/python3 bench/splash/splash_cpu_bench.py --shell "$QF_ROOT/build/bench/src/main/quillfen" "$@"

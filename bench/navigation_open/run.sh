#!/usr/bin/env bash
# Builds the shell for the loopback fixture in release mode (build/bench) and runs the click-to-open
# benchmark. Arguments go to open_bench.py (e.g. --runs 60 --json out.json).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

bash scripts/install-deps.sh
qf_make_cert "$QF_ROOT/build/test-cert"
qf_configure "$QF_ROOT/build/bench" "https://localhost:47443" "$QF_ROOT/build/test-cert/cert.pem" \
  -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCH=OFF
cmake --build "$QF_ROOT/build/bench" -j2 --target quillfen
exec /usr/bin/python3 bench/navigation_open/open_bench.py --shell "$QF_ROOT/build/bench/src/main/quillfen" "$@"

#!/usr/bin/env bash
# Builds the shell for the loopback fixture in release mode (build/bench), makes sure Chromium is
# there, and runs the start-up benchmark: the shell, Chromium --app and MiniBrowser. Arguments go
# to startup_bench.py (e.g. --runs 9 --page app --rtt 100 --json out.json).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

qf_build_bench_shell

# Chromium is the yardstick of this benchmark alone, so it is not in scripts/packages.txt: CI never
# runs it. certutil (libnss3-tools) trusts the fixture's certificate in Chromium's fresh profile.
if ! command -v chromium >/dev/null || ! command -v certutil >/dev/null; then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends chromium libnss3-tools
fi
# Chromium keeps its sandbox, which refuses to run as root: a bench run as root starts it as this
# unprivileged user.
chromium_user=quillfen-bench
if [[ $(id -u) -eq 0 ]] && ! getent passwd "$chromium_user" >/dev/null; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$chromium_user"
fi

# The app's port is compiled into build/bench. The fixture listens on it, or, with --rtt, the
# delaying proxy does and the fixture listens on a second port behind it. Both are reserved for
# the whole run like a test run's port (scripts/lib.sh), so no test run or other benchmark uses
# them meanwhile; the descriptors stay open in the benchmark and are closed in every browser.
app_port=$(sed -n 's|^QUILLFEN_APP_URL:[A-Z]*=https://localhost:\([0-9]*\)$|\1|p' build/bench/CMakeCache.txt)
qf_lock_port "$app_port" wait
unset QUILLFEN_TEST_PORT
qf_reserve_test_port "$QF_ROOT/build/bench-startup/no-build"
exec /usr/bin/python3 bench/startup/startup_bench.py --shell "$QF_ROOT/build/bench/src/main/quillfen" \
  --port "$app_port" --fixture-port "$QF_TEST_PORT" --chromium-user "$chromium_user" "$@"

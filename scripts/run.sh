#!/usr/bin/env bash
# Runs the shell on the demo web app: builds build/demo for https://localhost:47800 with its own
# certificate, starts the demo server, and runs the shell. With a display the shell runs until you
# close it; without one it runs under Xvfb, saves build/demo/screenshot.png and stops.
# Arguments go to the shell (for example a quillfen: link).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"

port=47800
build=$QF_ROOT/build/demo
cert_dir=$QF_ROOT/build/demo-cert

# Makes this build the handler of quillfen: links for the current user. The deep-link side of the
# project provides scripts/register-scheme.sh (argument: the executable); without it the demo runs
# without the scheme.
register_scheme() {
  local hook=$QF_ROOT/scripts/register-scheme.sh
  if [[ -f $hook ]]; then
    bash "$hook" "$1"
  fi
}

bash scripts/install-deps.sh
qf_make_cert "$cert_dir"
qf_configure "$build" "https://localhost:$port" "$cert_dir/cert.pem" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCH=OFF
cmake --build "$build" -j2 --target quillfen
shell=$build/src/main/quillfen
register_scheme "$shell"

server_log=$build/server.log
/usr/bin/python3 demo/server.py --port "$port" --cert "$cert_dir/cert.pem" \
  --key "$cert_dir/key.pem" >"$server_log" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT
for _ in $(seq 100); do
  grep -q serving "$server_log" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_log"; exit 1; }
  sleep 0.1
done
echo "demo server: https://localhost:$port/ (log: $server_log)"

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  "$shell" "$@"
else
  /usr/bin/python3 scripts/run_headless.py --shell "$shell" --server-log "$server_log" \
    --screenshot "$build/screenshot.png" --work "$build/headless" -- "$@"
fi

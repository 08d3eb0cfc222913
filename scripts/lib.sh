# Shared by the test, run, packaging and Windows scripts and the benchmarks' run.sh (sourced, not run).

# qf_make_cert DIR: a self-signed certificate for localhost and 127.0.0.1, made once, as
# DIR/cert.pem with its key DIR/key.pem. A build trusts it for the app host only.
qf_make_cert() {
  local dir=$1
  if [[ -s $dir/cert.pem && -s $dir/key.pem ]] &&
     openssl x509 -in "$dir/cert.pem" -noout -checkend 86400 >/dev/null; then
    return 0
  fi
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=serverAuth" \
    -keyout "$dir/key.pem.new" -out "$dir/cert.pem.new" 2>/dev/null
  chmod 600 "$dir/key.pem.new"
  mv "$dir/key.pem.new" "$dir/key.pem"
  mv "$dir/cert.pem.new" "$dir/cert.pem"
  echo "certificate: $dir/cert.pem (key alongside)"
}

# qf_configure BUILD_DIR APP_URL CERT [more cmake arguments]: configures a build with Ninja.
qf_configure() {
  local build=$1 url=$2 cert=$3
  shift 3
  cmake -S "$QF_ROOT" -B "$build" -G Ninja \
    -DQUILLFEN_APP_URL="$url" -DQUILLFEN_TRUSTED_CERT="$cert" "$@"
}

# Test ports. The app address, port included, is compiled into a test build, so the e2e fixture must
# listen on that port and nowhere else. Two test runs on one machine (two clones, or a test run and
# a soak) must therefore never use the same port at the same time: a run reserves its port for its
# whole length with a lock on a file that every clone on the machine sees. The tests also use the
# port after it as a second origin, so a reservation covers both.
qf_port_lock_dir=/tmp

# qf_ports_free PORT: nothing listens on PORT or PORT+1 of 127.0.0.1 or ::1 ("localhost" may be
# either to the shell). Bound the way the fixture binds, so a port in TIME_WAIT counts as free.
qf_ports_free() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
port = int(sys.argv[1])
for p in (port, port + 1):
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            s = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue  # no IPv6 on this machine
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((host, p))
        except OSError as error:
            if family == socket.AF_INET6 and error.errno == 99:  # EADDRNOTAVAIL: no ::1
                continue
            sys.exit(1)
        finally:
            s.close()
PY
}

# qf_lock_port PORT [wait]: takes the machine-wide reservation of PORT for this shell process and
# returns 0, or returns 1 when another run holds it (with "wait": waits for it instead). The lock
# lives as long as file descriptor $QF_PORT_LOCK_FD stays open in this process; start children
# through qf_without_lock so that nothing started by the run keeps it.
qf_lock_port() {
  local lock=$qf_port_lock_dir/quillfen-test-port-$1.lock
  # Readable by every user, so that a run of another user can lock it too (flock needs no write).
  [[ -e $lock ]] || (umask 0111 && : >>"$lock") 2>/dev/null || true
  exec {QF_PORT_LOCK_FD}<"$lock"
  if flock -n "$QF_PORT_LOCK_FD"; then
    return 0
  fi
  if [[ ${2:-} == wait ]]; then
    echo "port $1: another test run holds it; waiting until it ends"
    flock "$QF_PORT_LOCK_FD"
    return 0
  fi
  exec {QF_PORT_LOCK_FD}<&-
  return 1
}

# qf_reserve_test_port BUILD_DIR: sets QF_TEST_PORT to a port reserved for this run (qf_lock_port).
# With QUILLFEN_TEST_PORT set, that port: the run waits while another run holds it and stops with an
# error when another program listens on it. Otherwise the port BUILD_DIR was configured for, when it
# is free, so an unchanged build is not rebuilt; else a new free even port in 20000-32766, below
# the kernel's range for outgoing connections, so that a connection never takes it between runs
# (even, so that two reservations of a port and the next never overlap).
qf_reserve_test_port() {
  local build=$1 port
  if [[ -n ${QUILLFEN_TEST_PORT:-} ]]; then
    port=$QUILLFEN_TEST_PORT
    if [[ ! $port =~ ^[1-9][0-9]*$ ]] || ((port > 65534)); then
      echo "QUILLFEN_TEST_PORT must be a port number below 65535, got '$port'" >&2
      return 1
    fi
    qf_lock_port "$port" wait
    if ! qf_ports_free "$port"; then
      echo "QUILLFEN_TEST_PORT=$port: another program listens on port $port or $((port + 1));" \
        "pick another port, or leave QUILLFEN_TEST_PORT unset for a free one" >&2
      exec {QF_PORT_LOCK_FD}<&-
      return 1
    fi
    QF_TEST_PORT=$port
    return 0
  fi
  port=$(sed -n 's|^QUILLFEN_APP_URL:[A-Z]*=https://localhost:\([0-9]*\)$|\1|p' \
    "$build/CMakeCache.txt" 2>/dev/null || true)
  if [[ -n $port ]] && qf_lock_port "$port"; then
    if qf_ports_free "$port"; then
      QF_TEST_PORT=$port
      return 0
    fi
    exec {QF_PORT_LOCK_FD}<&-
  fi
  local attempt
  for attempt in $(seq 1 200); do
    port=$((20000 + 2 * (RANDOM % 6384)))
    if qf_lock_port "$port"; then
      if qf_ports_free "$port"; then
        QF_TEST_PORT=$port
        return 0
      fi
      exec {QF_PORT_LOCK_FD}<&-
    fi
  done
  echo "no free test port found in 20000-32767" >&2
  return 1
}

# qf_without_lock COMMAND...: runs COMMAND without the port lock's descriptor, so that no process it
# starts (a shell under test, a server left behind) holds the reservation or counts it as its own.
qf_without_lock() {
  (
    [[ -z ${QF_PORT_LOCK_FD:-} ]] || exec {QF_PORT_LOCK_FD}<&-
    exec "$@"
  )
}

# qf_build_bench_shell: the shell for the loopback fixture at https://localhost:47443 in release
# mode, as the benchmarks run it (build/bench/src/main/quillfen), with what it needs installed.
qf_build_bench_shell() {
  bash "$QF_ROOT/scripts/install-deps.sh"
  qf_make_cert "$QF_ROOT/build/test-cert"
  qf_configure "$QF_ROOT/build/bench" "https://localhost:47443" "$QF_ROOT/build/test-cert/cert.pem" \
    -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCH=OFF
  cmake --build "$QF_ROOT/build/bench" -j2 --target quillfen
}

# qf_wine_prefix NAME: a fresh 64-bit Wine prefix for this script (WINEPREFIX, under TMPDIR), removed
# with its Wine server when the script exits (this sets the script's EXIT trap). No Mono and no
# Gecko: nothing here needs them, and their installers would ask on screen.
qf_wine_prefix() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
}

# qf_wine_run LABEL SCREEN COMMAND...: makes the prefix and runs COMMAND on one private Xvfb
# display (SCREEN, e.g. 1920x1080x24), which the prefix's first start and everything after it use.
# One Wine server serves the whole run, started before the prefix with its output going nowhere, so
# that it and the service processes it starts hold no test's output pipe: a server that a test's
# own `wine` started would keep that pipe open, and whoever reads it would wait for the server to end.
qf_wine_run() {
  local label=$1 screen=$2
  shift 2
  xvfb-run -a -s "-screen 0 $screen" bash -c '
    set -e
    wineserver -p >/dev/null 2>&1
    wineboot --init >/dev/null 2>&1
    echo "$0: Wine prefix ready in $SECONDS s"
    "$@"
  ' "$label" "$@"
}

"""The cost of the splash page while the app does not answer: the shell starts against an app
address where a server accepts every connection and never sends a byte (the TLS handshake never
completes), and the CPU time of the shell's process tree is measured over a window of the wait,
in a fresh Xvfb session for each run. It prints the median share of one core and the screenshot
of the last run (for a look at the splash).

    python3 bench/splash/splash_cpu_bench.py --runs 3 [--window 20] [--shell ...] [--port ...]
"""

import socket
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from bench_setup import arguments, fixture_config  # noqa: E402
from harness import Session  # noqa: E402

SETTLE = 5.0  # the start-up and the splash page's first paint are not part of the wait


class SilentServer:
    """Accepts on the app's port (IPv4 and IPv6 loopback) and holds every connection open,
    reading and answering nothing."""

    def __init__(self, port: int):
        self.held: list[socket.socket] = []
        self.listeners = []
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                listener = socket.socket(family, socket.SOCK_STREAM)
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                listener.bind((host, port))
                listener.listen(64)
            except OSError:
                continue
            self.listeners.append(listener)
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()
        if not self.listeners:
            raise RuntimeError(f"port {port} is taken")

    def _accept(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        # shutdown() first: it wakes the thread blocked in accept(), which close() alone does not,
        # so that the port is free for the next run.
        for s in self.listeners + self.held:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def one_run(config, index: int, window: float) -> tuple[float, Path]:
    server = SilentServer(config.port)
    try:
        with Session(f"bench-splash-{index}", config=config, server=False) as s:
            shell = s.start_shell()
            shell.wait_window("Quillfen", 30.0)
            time.sleep(SETTLE)
            before = shell.cpu_seconds()
            started = time.monotonic()
            time.sleep(window)
            used = shell.cpu_seconds() - before
            elapsed = time.monotonic() - started
            s.screenshot("splash-wait")
            if not server.held:
                raise RuntimeError("the shell never connected to the silent server")
            return used / elapsed, s.artifacts / "splash-wait.png"
    finally:
        server.close()


def main() -> int:
    parser = arguments(__doc__)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window", type=float, default=20.0)
    args = parser.parse_args()
    config = fixture_config(args, "build/bench/splash-artifacts")
    results = [one_run(config, i, args.window) for i in range(args.runs)]
    shares = [share for share, _ in results]
    shot = results[-1][1]
    print(f"splash wait, {args.window:.0f} s window, {args.runs} runs: "
          f"median {100 * statistics.median(shares):.1f} % of one core "
          f"(runs: {', '.join(f'{100 * x:.1f}' for x in shares)}); screenshot {shot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

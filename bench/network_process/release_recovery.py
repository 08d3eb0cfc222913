"""Whether a release build (no certificate compiled in) goes on after its network process died.
The fixture's certificate is signed by a local authority that only the shell's trust store holds:
the shell runs in a mount namespace of its own in which the system's CA bundle has that authority
added (root only). Reports whether the page's requests reach the app again after the network
process was killed, and whether a deep link handed over by a later start loads its page.

    bash bench/network_process/run.sh   (builds build/relnet and a local authority, then runs this)
"""

import argparse
import os
import signal
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Config, Session, Shell, procs, wait_until  # noqa: E402

APP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>App</title>
<script src="/report.js"></script></head><body><p>App</p><script>
  setInterval(() => fetch("/ping").catch(() => {}), 500);
</script></body></html>"""
CALLBACK_PAGE = '<!doctype html><title>callback</title><script src="/report.js"></script>'
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--shell", type=Path, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--authority", type=Path, required=True, help="folder with cert.pem, key.pem, bundle.pem")
    args = parser.parse_args()
    config = Config(shell=args.shell, port=args.port, cert=args.authority / "cert.pem",
                    key=args.authority / "key.pem", fixture=ROOT / "tests/e2e/fixture",
                    artifacts=ROOT / "build/relnet/artifacts")
    with Session("release-recovery", config=config) as s:
        s.server.add_page("/", APP_PAGE)
        s.server.add_page("/auth/callback", CALLBACK_PAGE)
        wrapped = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                   f'mount --bind "$1" {SYSTEM_BUNDLE} && shift && exec "$@"', "sh",
                   str(args.authority / "bundle.pem"), str(args.shell)]
        shell = Shell(s, s.start("shell", wrapped))
        shell.wait_window("Quillfen", 30)
        s.server.wait_report("load", 30, page="/")
        s.server.wait_request("/ping", 30)
        print("first load: the app page loaded and asks for /ping")
        network = lambda: [p for p in shell.proc.tree() if procs.process_name(p).startswith("WebKitNetworkPr")]
        first = wait_until(network, 30, 0.2, "the network process")
        for pid in first:
            os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        try:
            s.server.wait_request("/ping", 30, since=killed + 1.0)
            print(f"after the kill: /ping reached the app again after {time.monotonic() - killed:.1f} s")
        except TimeoutError:
            print("after the kill: no /ping in 30 s")
        since = time.monotonic()
        later = s.start("later", [str(args.shell), "quillfen://auth?token=release-Rk2"])
        later.wait(15)
        try:
            s.server.wait_report("load", 30, page="/auth/callback", since=since)
            print("hand-off: the callback page loaded")
        except TimeoutError:
            print("hand-off: the callback page did not load in 30 s")
        s.screenshot("after-hand-off")
        print("log tail:", s.log_tail()[-600:])
    return 0


if __name__ == "__main__":
    sys.exit(main())

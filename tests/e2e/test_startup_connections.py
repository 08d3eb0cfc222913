"""What leaves the machine before the app is asked for, and what is ready for it: while the splash
loads, the shell opens connections to the app origin with no request in them, and the app's page
loads over them; while the app's first answer is held, every TCP socket of the shell's process
tree goes to the app's port on loopback, and the app's address is the only request the fixture has
seen."""

import os
import re
import socket
import unittest

from harness import E2ETest

START = 30.0  # a cold start of the shell and its web processes on a loaded machine

# Shaped like a real app's first page: a style sheet, a script and an image asked for at once
# once the document has come, each on a connection of its own over HTTP/1.1.
APP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>App</title>
<script src="/report.js"></script>
<link rel="stylesheet" href="/app.css"><script src="/app.js"></script></head>
<body><p>App</p><img src="/app.png" width="8" height="8" alt="">
<script>addEventListener("load", () => qfReport("load"));</script></body></html>"""
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def _remote_endpoints(pids: list[int]) -> set[tuple[str, int]]:
    """The remote address and port of every TCP socket the processes hold open (listening ones
    left out), from /proc: each process's socket inodes matched in its namespace's tables."""
    found = set()
    for pid in pids:
        try:
            inodes = set()
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    match = re.fullmatch(r"socket:\[(\d+)\]", os.readlink(f"/proc/{pid}/fd/{fd}"))
                except OSError:
                    continue
                if match:
                    inodes.add(match.group(1))
            for table, family in (("tcp", socket.AF_INET), ("tcp6", socket.AF_INET6)):
                with open(f"/proc/{pid}/net/{table}") as rows:
                    next(rows)
                    for row in rows:
                        fields = row.split()
                        remote, state, inode = fields[2], fields[3], fields[9]
                        if inode not in inodes or state == "0A":  # 0A: LISTEN
                            continue
                        address, port = remote.split(":")
                        raw = bytes.fromhex(address)
                        # /proc prints each 32-bit word in host (little-endian) order.
                        raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                        found.add((socket.inet_ntop(family, raw), int(port, 16)))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return found


class StartupConnections(E2ETest):
    def setUp(self):
        self.require_shell()

    def test_before_the_app_is_answered_only_the_app_host_is_reached(self):
        s = self.session()
        gate = s.server.hold("/")
        shell = s.start_shell()
        s.server.wait_request("/", START)
        # While the app's answer is held, every socket of the tree is still open: each goes to the
        # app's port on loopback, and nothing but the app's address has been asked for.
        endpoints = _remote_endpoints(shell.proc.tree())
        requests = s.server.requests()
        gate.release()
        app = {("127.0.0.1", s.server.port), ("::ffff:127.0.0.1", s.server.port), ("::1", s.server.port)}
        self.assertTrue(endpoints, "the shell holds no connection while its first request is pending")
        self.assertLessEqual(endpoints, app, "a socket to another host before the app was answered")
        self.assertEqual([r.route for r in requests], ["/"], "a request besides the app's address")
        s.server.wait_report("hello", START, page="/")
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_the_app_page_loads_over_connections_opened_under_the_splash(self):
        s = self.session()
        s.server.add_page("/", APP_PAGE)
        s.server.add_page("/app.css", "p { color: #123; }", "text/css")
        s.server.add_page("/app.js", "window.appScript = true;", "application/javascript")
        s.server.add_page("/app.png", PNG, "image/png")
        shell = s.start_shell()
        s.server.wait_report("load", START, page="/")
        first = s.server.wait_request("/", START)
        connections = s.server.connections()
        # The shell alone opens one connection for its first request; the others that were ready
        # before it were opened under the splash.
        ahead = [i for i, accepted in enumerate(connections) if accepted < first.time and i != first.connection]
        self.assertTrue(ahead, f"no connection opened ahead of the first request: {connections}, "
                               f"first request at {first.time} on connection {first.connection}")
        loads = [r for r in s.server.requests() if r.method == "GET"]
        self.assertEqual(loads[0], first)
        self.assertTrue({r.connection for r in loads} & set(ahead),
                        "the app's page loaded without any of the connections opened ahead: "
                        + ", ".join(f"{r.route} on {r.connection}" for r in loads))
        self.assertTrue(shell.proc.running(), s.log_tail())


if __name__ == "__main__":
    unittest.main()

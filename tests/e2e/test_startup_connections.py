"""What leaves the machine before the app is asked for: while the app's first answer is held, every
TCP socket of the shell's process tree goes to the app's port on loopback, and the app's address is
the only request the fixture has seen."""

import os
import re
import socket
import unittest

from harness import E2ETest

START = 30.0  # a cold start of the shell and its web processes on a loaded machine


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


if __name__ == "__main__":
    unittest.main()

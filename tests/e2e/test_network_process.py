"""The engine's network process dies under the running shell (a crash, the out-of-memory killer):
the engine starts another, and the shell goes on as with the first. The app page's own requests
reach the app again, and a deep link handed over by a later start navigates the window to the
callback page."""

import os
import signal
import time
import unittest

from harness import E2ETest, procs, wait_until

START = 30.0    # a cold start of the shell and its web processes on a loaded machine
RECOVER = 30.0  # the engine's relaunch of its network process and the next request
HANDOFF = 15.0  # a later start hands over and exits

# Asks the app for /ping twice a second, so that requests after the process died show.
APP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>App</title>
<script src="/report.js"></script></head><body><p>App</p><script>
  setInterval(() => fetch("/ping").catch(() => {}), 500);
</script></body></html>"""
CALLBACK_PAGE = '<!doctype html><title>callback</title><script src="/report.js"></script>'
NETWORK_PROCESS = "WebKitNetworkPr"  # the kernel's first 15 bytes of its name


class NetworkProcessDies(E2ETest):
    def setUp(self):
        self.require_shell()

    def network_processes(self, shell):
        return [pid for pid in shell.proc.tree() if procs.process_name(pid).startswith(NETWORK_PROCESS)]

    def kill_network_process(self, shell):
        first = wait_until(lambda: self.network_processes(shell), START, 0.2, "the network process")
        for pid in first:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not set(first) & set(self.network_processes(shell)), START, 0.1,
                   "the network process to end")
        return first

    def test_the_app_keeps_loading_and_a_hand_off_still_arrives(self):
        s = self.session()
        s.server.add_page("/", APP_PAGE)
        s.server.add_page("/auth/callback", CALLBACK_PAGE)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_report("load", START, page="/")
        s.server.wait_request("/ping", START)
        first = self.kill_network_process(shell)
        killed = time.monotonic()

        # The page's own requests reach the app again, through a new network process.
        s.server.wait_request("/ping", RECOVER, since=killed + 1.0)
        self.assertTrue(set(self.network_processes(shell)) - set(first), "a new network process runs")

        # A deep link handed over by a later start: the window navigates to the callback page.
        since = time.monotonic()
        later = s.start("later", [str(self.config.shell), "quillfen://auth?token=after-crash-Kq3"])
        self.assertIsNotNone(later.wait(HANDOFF), "the later start is still running:\n" + s.log_tail("later"))
        s.server.wait_report("load", RECOVER, page="/auth/callback", since=since)
        self.assertEqual([r.path for r in s.server.requests("/auth/callback")],
                         ["/auth/callback?token=after-crash-Kq3"])
        self.assertTrue(shell.proc.running(), s.log_tail(shell.proc.name))


if __name__ == "__main__":
    unittest.main()

"""The shell gets over faults that a restarting server or an unlucky first moment of the engine
cause, by itself: a TLS handshake that the server cuts is a failed connection like any other and
is tried again (it says nothing about the certificate), and a web process that dies in the first
moments of the engine is a crash of a runtime that runs, so the splash and the app come back and
no missing-runtime dialog appears.

Every wait is for a condition with a generous bound, never for a fixed time."""

import os
import signal
import time
import unittest

from harness import E2ETest, FixtureServer, display, wait_until
from test_app_load import APP_PAGE, START, shows_app, web_processes

# The missing-runtime dialog's title (toolkit/gtk/host_strings.h).
RUNTIME_DIALOG_TITLE = "Error"


class AppRecovery(E2ETest):
    def setUp(self):
        self.require_shell()

    def assert_no_runtime_dialog(self, s, shell):
        windows = display.find_windows(s.env, "^" + RUNTIME_DIALOG_TITLE + "$", shell.pid)
        if windows:
            s.screenshot("runtime-dialog")
        self.assertEqual(windows, [], "the missing-runtime dialog appeared")

    def test_cut_tls_handshake_is_tried_again_and_the_app_shows_by_itself(self):
        s = self.session(server=False)
        server = FixtureServer(self.config.fixture, self.config.port, self.config.cert,
                               self.config.key)
        self.addCleanup(server.close)
        server.add_page("/", APP_PAGE)
        server.cut_handshakes()
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        # The first attempt meets the cut; the next one, after the first wait of the backoff,
        # gets the app.
        server.wait_report("hello", START + 30, page="/")
        self.assertGreater(len(server.cuts), 0, "no handshake was cut: the test proves nothing")
        client = shell.geometry()
        wait_until(lambda: shows_app(s.screenshot(), client), START, 0.2, "the app on screen")
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_web_process_killed_in_its_first_moments_is_a_crash_not_a_missing_runtime(self):
        s = self.session()
        s.server.add_page("/", APP_PAGE)
        shell = s.start_shell()
        # The first web process is killed within 0.2 s of its start, before the splash page has
        # loaded, as soon as it has told the engine that it started: it sends its pid over the
        # socket named last on its command line, then closes that socket. One that dies before
        # even that is what a runtime that cannot start looks like (a sandbox that cannot be set
        # up), and the engine itself ends the shell over it.
        deadline = time.monotonic() + START
        appeared = {}
        victim = None
        while victim is None:
            now = time.monotonic()
            for pid in web_processes(shell):
                appeared.setdefault(pid, now)
                if has_reported_its_pid(pid):
                    victim = pid
            if not shell.proc.running() or now > deadline:
                self.fail("no running web process appeared in the shell's tree\n" + s.log_tail())
            time.sleep(0.002)
        try:
            os.kill(victim, signal.SIGKILL)
        except ProcessLookupError:
            self.fail("the web process ended by itself")
        self.assertLess(time.monotonic() - appeared[victim], 0.2,
                        "the kill came too late to test the first moments")
        try:
            shell.wait_window("Quillfen", START)
        except TimeoutError:
            s.screenshot("no-window")
            self.assert_no_runtime_dialog(s, shell)
            raise
        s.server.wait_report("hello", START + 30, page="/")
        client = shell.geometry()
        wait_until(lambda: shows_app(s.screenshot(), client), START, 0.2, "the app on screen")
        self.assert_no_runtime_dialog(s, shell)
        self.assertTrue(shell.proc.running(), s.log_tail())


def has_reported_its_pid(pid: int) -> bool:
    """Whether the web process has closed the pid socket named last on its command line (its
    arguments: the process identifier, the connection's descriptor, the pid socket's)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            args = [a for a in cmdline.read().split(b"\0") if a]
    except OSError:
        return False
    if len(args) < 4 or not args[-1].isdigit():
        return False
    try:
        os.readlink(f"/proc/{pid}/fd/{int(args[-1])}")
    except FileNotFoundError:
        return os.path.exists(f"/proc/{pid}")
    except OSError:
        return False
    return False


if __name__ == "__main__":
    unittest.main()

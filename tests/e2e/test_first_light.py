"""First light: the shell opens its window on the splash page, hands over to the web app, marks
top-level pages (not frames) with the desktop flag, and keeps the web app's storage across runs."""

import time
import unittest

from harness import E2ETest
from harness.look import splash_problems

START = 30.0  # bound for a cold start of the shell and its web processes on a loaded machine


class FirstLight(E2ETest):
    def setUp(self):
        self.require_shell()

    def assert_splash_shown(self, s, shell, scheme):
        """The splash page's look appears while the app's first response is held back."""
        deadline = time.monotonic() + 15
        while True:
            image = s.screenshot()
            problems = splash_problems(image, shell.geometry(), scheme)
            if not problems:
                return
            if time.monotonic() > deadline:
                image.save_png(s.artifacts / f"splash-{scheme}.png")
                self.fail(f"the {scheme} splash page does not look right (screenshot in "
                          f"{s.artifacts}): " + "; ".join(problems))
            time.sleep(0.3)

    def test_window_opens_maximized_on_splash_then_app_gets_the_desktop_flag(self):
        s = self.session()
        gate = s.server.hold("/")
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        # The app is asked for only once the splash page has finished loading; holding the answer
        # keeps the splash page on screen.
        s.server.wait_request("/", START)
        self.assertEqual([r.route for r in s.server.requests()], ["/"],
                         "the app's address is the first thing the shell asks the server for")
        self.assert_splash_shown(s, shell, "light")
        self.assertTrue(shell.is_maximized(), shell.states())
        _, _, width, height = shell.geometry()
        self.assertGreaterEqual(width, s.screen[0] - 10)
        self.assertGreaterEqual(height, s.screen[1] - 80)
        gate.release()

        top = s.server.wait_report("hello", START, page="/")
        frame = s.server.wait_report("hello", START, page="/frame.html")
        self.assertIs(top["desktop"], True, "desktop flag in the app page")
        self.assertEqual(frame["desktop"], "undefined", "desktop flag inside a frame")
        s.server.wait_report("load", START, page="/")
        # The page's own title never replaces the window's.
        self.assertEqual(shell.title(), "Quillfen")
        self.assertTrue(shell.proc.running(), s.log_tail(shell.proc.name))

    def test_splash_follows_dark_preference(self):
        s = self.session(dark=True)
        gate = s.server.hold("/")
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_request("/", START)
        self.assert_splash_shown(s, shell, "dark")
        gate.release()
        self.assertTrue(s.server.wait_report("hello", START, page="/")["dark"],
                        "the engine reports prefers-color-scheme: dark to pages")

    def test_cookie_and_local_storage_survive_a_restart(self):
        s = self.session()
        first = s.start_shell(name="shell-first")
        first.wait_window("Quillfen", START)
        value = s.server.wait_report("stored", START, page="/")["value"]
        first.close_window()
        self.assertEqual(first.wait_exit(15), 0, s.log_tail(first.proc.name))
        self.assertTrue(s.profile_dir.is_dir() and any(s.profile_dir.iterdir()),
                        f"web profile in {s.profile_dir}")

        since = time.monotonic()
        second = s.start_shell(name="shell-second")
        second.wait_window("Quillfen", START)
        hello = s.server.wait_report("hello", START, page="/", since=since)
        self.assertEqual(hello["stored"], value, "local storage of the previous run")
        self.assertIn(f"qf-e2e={value}", hello["cookie"], "cookie of the previous run")
        request = s.server.wait_request("/", START, since=since)
        self.assertIn(f"qf-e2e={value}", request.headers.get("cookie", ""))


if __name__ == "__main__":
    unittest.main()

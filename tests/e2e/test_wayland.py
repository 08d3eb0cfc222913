"""The shell under a Wayland compositor: weston's headless backend, where GTK draws the title bar
and the shadow itself and the compositor places windows. The app loads with the desktop flag; a
normal placement comes back unchanged start after start, in the file and on screen; so does a
maximized one. There is no seat, so the shell is ended as a session's end does, with SIGTERM,
which saves the placement like a close."""

import json
import signal
import time
import unittest

from harness import E2ETest, wait_until

START = 30.0  # a cold start of the shell and its web processes on a loaded machine
SETTLE = 10.0  # the compositor and the page settling after the app's first script

COLOUR = (0x1F, 0x7A, 0x5C)
# The app fixture in one distinctive colour, so that the content area can be found on screen.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Fixture app</title>
<script src="/report.js"></script><script>qfReport("hello", qfFacts());</script>
<style>html, body { margin: 0; height: 100%; background: #1f7a5c; }</style></head><body></body></html>"""

# Written under X11 (a position the compositor will not use) and read here.
NORMAL = {"width": 1000, "height": 640, "x": 150, "y": 70, "prev_x": 0, "prev_y": 0,
          "maximized": False, "visible": True, "decorated": True, "fullscreen": False}


class Wayland(E2ETest):
    def setUp(self):
        self.require_shell()

    def session(self, **kwargs):
        s = super().session(display="wayland", **kwargs)
        s.server.add_page("/", PAGE)
        return s

    def start(self, s, name):
        since = time.monotonic()
        shell = s.start_shell(name=name)
        report = s.server.wait_report("hello", START, page="/", since=since)
        return shell, report

    def end(self, s, shell):
        shell.proc.popen.send_signal(signal.SIGTERM)
        self.assertEqual(shell.wait_exit(15), 0, s.log_tail(shell.proc.name))

    def write_state(self, s, record):
        s.window_state_file.parent.mkdir(parents=True, exist_ok=True)
        s.window_state_file.write_text(json.dumps({"main": record}))

    def saved(self, s):
        return json.loads(s.window_state_file.read_text())["main"]

    def content_box(self, s, name):
        """The page's rectangle on screen, once two screenshots in a row agree on it."""
        last = [None]

        def settled():
            box = s.screenshot(name).find_box(COLOUR)
            agreed = box is not None and box == last[0]
            last[0] = box
            return agreed and box
        return wait_until(settled, SETTLE, 0.2, "the app page on screen")

    def test_app_loads_with_the_desktop_flag(self):
        s = self.session()
        shell, report = self.start(s, "shell")
        self.assertIs(report["desktop"], True)
        self.assertEqual(report["internals"], "object")
        x, y, width, height = self.content_box(s, "maximized")
        self.assertEqual(width, s.screen[0], "opens maximized: the page spans the output")
        self.end(s, shell)
        self.assertIs(self.saved(s)["maximized"], True)

    def test_a_later_start_with_an_activation_token_hands_over_and_ends(self):
        # weston 10 has no xdg-activation, so whether the token raised the window cannot be seen
        # here; the running shell takes it and goes on.
        s = self.session()
        shell, _ = self.start(s, "shell")
        later = s.start("later", [str(self.config.shell)], env={"XDG_ACTIVATION_TOKEN": "weston-token-1"})
        self.assertEqual(later.wait(10), 0, s.log_tail("later"))
        time.sleep(2)
        self.assertTrue(shell.proc.running(), s.log_tail("shell"))
        self.end(s, shell)

    def test_normal_placement_survives_three_restarts(self):
        s = self.session()
        self.write_state(s, NORMAL)
        # Each start builds on the file the one before wrote: a failure ends the test.
        for run in range(1, 4):
            shell, report = self.start(s, f"shell-{run}")
            self.assertEqual(report["viewport"], [NORMAL["width"], NORMAL["height"]], f"start {run}")
            box = self.content_box(s, f"normal-{run}")
            self.assertEqual(box[2:], (NORMAL["width"], NORMAL["height"]), f"on screen, start {run}")
            self.end(s, shell)
            # The size is the content's, and the position that nobody here could use comes back
            # as it was given, for the next X11 session.
            self.assertEqual(self.saved(s), NORMAL, f"the file after start {run}")

    def test_maximized_survives_restarts(self):
        s = self.session()
        record = {**NORMAL, "maximized": True}
        self.write_state(s, record)
        for run in range(1, 3):
            shell, _ = self.start(s, f"shell-{run}")
            box = self.content_box(s, f"maximized-{run}")
            self.assertEqual(box[2], s.screen[0], f"maximized: the page spans the output, start {run}")
            self.end(s, shell)
            self.assertEqual(self.saved(s), record, f"the normal placement behind it is kept, start {run}")


if __name__ == "__main__":
    unittest.main()

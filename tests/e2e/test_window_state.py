"""Window placement across restarts in the real window under openbox: the first start opens
maximized and writes the state file at close; a normal placement (moved and resized by the user)
comes back exactly, also at GDK_SCALE=2 where the file holds physical pixels; a window closed
maximized comes back maximized over its earlier normal placement; a saved position on no monitor
is left to the window manager while the size applies; a saved size of zero or beyond any screen
still restores the rest with a usable window; a state file that is huge, garbage, deeply nested or
a folder never stops the shell. The same under Wayland: test_wayland."""

import json
import re
import unittest

from harness import E2ETest, wait_until
from harness import display

START = 30.0   # a cold start of the shell and its web processes on a loaded machine
SETTLE = 10.0  # the window manager carrying out a request

NORMAL = {"width": 900, "height": 600, "x": 200, "y": 100, "prev_x": 0, "prev_y": 0,
          "maximized": False, "visible": True, "decorated": True, "fullscreen": False}


def frame_extents(env, window):
    """left, right, top, bottom of the window manager's frame around the client area."""
    out = display.x_command(env, "xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
    values = [int(v) for v in re.findall(r"-?\d+", out.split("=", 1)[-1])]
    return tuple(values) if len(values) == 4 else (0, 0, 0, 0)


class WindowState(E2ETest):
    def setUp(self):
        self.require_shell()

    # Helpers -----------------------------------------------------------------------------------

    def start(self, s, name):
        shell = s.start_shell(name=name)
        shell.wait_window("Quillfen", START)
        return shell

    def close(self, s, shell):
        shell.close_window()
        self.assertEqual(shell.wait_exit(15), 0, s.log_tail(shell.proc.name))

    def saved(self, s):
        self.assertTrue(s.window_state_file.is_file(), f"no {s.window_state_file}")
        return json.loads(s.window_state_file.read_text())["main"]

    def write_state(self, s, text):
        s.window_state_file.parent.mkdir(parents=True, exist_ok=True)
        s.window_state_file.write_text(text)

    def outer(self, s, shell):
        """The frame's top-left corner and the client area's size: what the file records."""
        x, y, width, height = shell.geometry()
        left, _, top, _ = frame_extents(s.env, shell.window)
        return (x - left, y - top, width, height)

    def wait_placement(self, s, shell, want, maximized):
        def there():
            return shell.is_maximized() == maximized and self.outer(s, shell) == want
        try:
            wait_until(there, SETTLE, 0.1, f"placement {want}, maximized {maximized}")
        except Exception:
            self.fail(f"window at {self.outer(s, shell)} maximized {shell.is_maximized()}, "
                      f"wanted {want} maximized {maximized}")

    def wait_maximized(self, shell, on):
        wait_until(lambda: shell.is_maximized() == on, SETTLE, 0.1, f"maximized {on}")

    def wait_settled(self, s, shell, what, check=lambda outer: True):
        """The window manager is done: two readings in a row agree (openbox carries out a move or
        a maximize in steps, and a reading in between is a pixel off) and pass `check`."""
        last = [None]

        def settled():
            outer = self.outer(s, shell)
            same, last[0] = outer == last[0], outer
            return outer if same and check(outer) else None
        return wait_until(settled, SETTLE, 0.1, what)

    # Tests -------------------------------------------------------------------------------------

    def test_first_start_opens_maximized_and_close_writes_the_file(self):
        s = self.session()
        shell = self.start(s, "shell")
        self.wait_maximized(shell, True)
        self.assertFalse(s.window_state_file.exists(), "nothing is written before the close")
        self.close(s, shell)
        record = self.saved(s)
        self.assertEqual(set(record), set(NORMAL), "exactly the ten members")
        self.assertIs(record["maximized"], True)
        self.assertIs(record["visible"], True)
        self.assertIs(record["decorated"], True)
        self.assertIs(record["fullscreen"], False)
        self.assertGreater(record["width"], 0)
        self.assertGreater(record["height"], 0)

    def test_normal_then_maximized_placement_survives_restarts(self):
        s = self.session()
        # The user un-maximizes the first window, moves and resizes it, and closes it.
        first = self.start(s, "shell-first")
        self.wait_maximized(first, True)
        display.set_maximized(s.display, first.window, False)
        self.wait_maximized(first, False)
        display.x_command(s.env, "xdotool", "windowsize", str(first.window), "1000", "640")
        display.x_command(s.env, "xdotool", "windowmove", str(first.window), "150", "70")
        normal = self.wait_settled(s, first, "the new size and position",
                                   lambda outer: outer[2:] == (1000, 640) and outer[:2] != (0, 0))
        self.close(s, first)
        record = self.saved(s)
        self.assertIs(record["maximized"], False)
        self.assertEqual((record["x"], record["y"], record["width"], record["height"]), normal)

        # The next start puts it back there, not maximized; the user maximizes it and closes it.
        second = self.start(s, "shell-second")
        self.wait_placement(s, second, normal, maximized=False)
        display.set_maximized(s.display, second.window, True)
        self.wait_maximized(second, True)
        self.wait_settled(s, second, "the maximized placement")
        self.close(s, second)
        record = self.saved(s)
        self.assertIs(record["maximized"], True)
        self.assertEqual((record["prev_x"], record["prev_y"], record["width"], record["height"]),
                         normal, "the normal placement from before maximizing")

        # It comes back maximized, over that normal placement, twice in a row.
        for name in ("shell-third", "shell-fourth"):
            shell = self.start(s, name)
            self.wait_maximized(shell, True)
            if name == "shell-third":
                self.close(s, shell)
                continue
            display.set_maximized(s.display, shell.window, False)
            self.wait_placement(s, shell, normal, maximized=False)
            self.close(s, shell)

    def test_position_on_no_monitor_is_left_to_the_window_manager(self):
        s = self.session()
        self.write_state(s, json.dumps({"main": {**NORMAL, "x": 50000, "y": 100}}))
        shell = self.start(s, "shell")
        wait_until(lambda: self.outer(s, shell)[2:] == (900, 600), SETTLE, 0.1, "the saved size")
        self.assertFalse(shell.is_maximized(), shell.states())
        x, y, width, height = shell.geometry()
        self.assertTrue(0 <= x and x + width <= s.screen[0] and 0 <= y and y + height <= s.screen[1],
                        f"client area {(x, y, width, height)} on the {s.screen} screen")
        at_close = self.outer(s, shell)
        self.close(s, shell)
        record = self.saved(s)
        self.assertEqual((record["x"], record["y"], record["width"], record["height"]), at_close,
                         "the file holds where the window manager put it")

    def test_zero_or_huge_saved_size_restores_the_rest(self):
        cases = {
            # The window system refuses an empty window: the created size stays, and the window
            # is still maximized as the record says.
            "zero_width_maximized": ({**NORMAL, "width": 0, "maximized": True}, True),
            # Beyond what a window system's coordinates hold; it must not wrap to a tiny window.
            "width_of_4e9": ({**NORMAL, "width": 4000000000}, False),
        }
        for name, (record, maximized) in cases.items():
            with self.subTest(name):
                s = self.session(name=f"{self.id().rsplit('.', 1)[-1]}-{name}")
                try:
                    self.write_state(s, json.dumps({"main": record}))
                    shell = self.start(s, "shell")
                    self.wait_maximized(shell, maximized)
                    wait_until(lambda: shell.geometry()[2] >= 400 and shell.geometry()[3] >= 300, SETTLE,
                               0.1, "a usable size")
                    s.server.wait_report("hello", START, page="/")
                    self.close(s, shell)
                    saved = self.saved(s)
                    self.assertIs(saved["maximized"], maximized)
                    if not maximized:
                        # Closed at a normal size: that size replaces the saved one.
                        self.assertLessEqual(saved["width"], 32767)
                        self.assertGreater(saved["width"], 0)
                finally:
                    s.close()

    def test_placement_round_trips_at_scale_2(self):
        # GTK works in logical pixels, half the screen's at GDK_SCALE=2; the file holds physical
        # ones. Even numbers: a physical value is a multiple of the scale once GTK has applied it;
        # and above the minimum size of 860 by 560 logical pixels.
        s = self.session(scale=2, screen=(2880, 1800))
        record = {**NORMAL, "width": 2000, "height": 1280, "x": 300, "y": 140}
        self.write_state(s, json.dumps({"main": record}))
        shell = self.start(s, "shell")
        self.wait_placement(s, shell, (300, 140, 2000, 1280), maximized=False)
        self.close(s, shell)
        self.assertEqual(self.saved(s), record)

    def test_unusable_state_file_gives_a_normal_first_start(self):
        cases = {
            "huge": lambda path: path.write_bytes(b"{\"main\": " + b" " * (100 * 1024 * 1024) + b"}"),
            "garbage": lambda path: path.write_bytes(bytes(range(256)) * 64),
            "deep": lambda path: path.write_text("[" * 200000 + "]" * 200000),
            "folder": lambda path: (path.mkdir(), (path / "inner").write_text("{}")),
        }
        for name, make in cases.items():
            with self.subTest(name):
                # Each case in a fresh world; the fixture's port is free again for the next one.
                s = self.session(name=f"{self.id().rsplit('.', 1)[-1]}-{name}")
                try:
                    s.window_state_file.parent.mkdir(parents=True, exist_ok=True)
                    make(s.window_state_file)
                    shell = self.start(s, "shell")
                    self.wait_maximized(shell, True)
                    s.server.wait_report("hello", START, page="/")
                    self.close(s, shell)
                    if name == "folder":
                        self.assertTrue(s.window_state_file.is_dir(), "the folder is left alone")
                    else:
                        self.assertIs(self.saved(s)["maximized"], True, "replaced by a good file")
                finally:
                    s.close()


if __name__ == "__main__":
    unittest.main()

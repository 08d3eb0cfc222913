"""What the web view gives the page in the real window: spell checking in editable fields (the
context menu over a misspelt word offers suggestions), a context menu over a link without entries
that open a second window, download around the shell or inspect, and full screen that the page
enters and leaves (Escape or exitFullscreen()), coming back maximized, with the state file's
"fullscreen" flag saying what the user saw at the close, and a clean exit after it (the engine
used to crash at exit once a page had been in full screen).

Context menus are read through the accessibility bus (harness/accessibility.py)."""

import json
import time
import unittest

from harness import E2ETest, wait_until
from harness import accessibility, display

START = 30.0   # a cold start of the shell and its web processes on a loaded machine
SETTLE = 15.0  # the window manager, the engine or the spell checker carrying out a request

LAYOUT = """
<script src="/report.js"></script>
<script>
  window.addEventListener("load", () => {
    const centres = {};
    for (const element of document.querySelectorAll("[id]")) {
      const box = element.getBoundingClientRect();
      centres[element.id] = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
    }
    qfReport("layout", { centres: centres, dpr: window.devicePixelRatio });
  });
</script>
"""

MENU_PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Menu</title>" + LAYOUT + """
<style>
  body { margin: 0; font: 20px sans-serif; }
  #link { position: absolute; left: 40px; top: 40px; }
  #field { position: absolute; left: 40px; top: 120px; width: 400px; height: 32px; padding: 0 2px; font: 20px sans-serif; line-height: 32px; }
</style></head><body>
<a id="link" href="/elsewhere">A link to somewhere</a>
<textarea id="field" spellcheck="true"></textarea>
</body></html>""")

FULL_PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Full</title>" + LAYOUT + """
<style>
  body { margin: 0; }
  #enter { position: absolute; left: 40px; top: 40px; width: 200px; height: 60px; }
</style>
<script>
  document.addEventListener("fullscreenchange",
    () => qfReport("fullscreen", { on: document.fullscreenElement !== null }));
  // The test asks the page to leave full screen itself through /command.
  setInterval(async () => {
    const command = await fetch("/command").then((r) => r.text());
    if (command === "exit" && document.fullscreenElement) document.exitFullscreen();
  }, 200);
</script></head><body>
<button id="enter" onclick="document.documentElement.requestFullscreen()">Full screen</button>
</body></html>""")

FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"


def normalized(labels):
    return [label.replace("_", "").lower() for label in labels]


class PageFeatures(E2ETest):
    def setUp(self):
        self.require_shell()

    # Helpers -----------------------------------------------------------------------------------

    def start(self, page, accessible=False):
        s = self.session()
        if accessible:
            accessibility.enable(s)
        s.server.add_page("/", page)
        s.server.add_page("/command", "", "text/plain")
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        layout = s.server.wait_report("layout", START, page="/")
        self.assertEqual(layout["dpr"], 1)
        return s, shell, layout

    def pointer_to(self, s, shell, layout, element, x=None):
        """xdotool arguments that move the pointer to the element's centre, or to its middle row at
        `x` in the page."""
        x0, y0, _, _ = shell.geometry()
        centre_x, centre_y = layout["centres"][element]
        # No --sync: it waits for motion, and there is none when the pointer is already there. The
        # server takes the move and the click that follows in order.
        return ["mousemove", str(x0 + (centre_x if x is None else x)), str(y0 + centre_y)]

    def menu_over(self, s, shell, layout, element, x=None):
        """Right-clicks the element and returns the labels of the menu that opens, then closes it."""
        display.x_command(s.env, "xdotool", *self.pointer_to(s, shell, layout, element, x), "click", "3")
        try:
            return normalized(wait_until(lambda: accessibility.menu_items(s, shell.pid), SETTLE, 0.3,
                                         "a context menu"))
        finally:
            display.x_command(s.env, "xdotool", "key", "Escape")
            wait_until(lambda: not accessibility.menu_items(s, shell.pid), SETTLE, 0.3, "the menu to close")

    def close(self, s, shell):
        shell.close_window()
        self.assertEqual(shell.wait_exit(30), 0, s.log_tail(shell.proc.name))

    def saved(self, s):
        return json.loads(s.window_state_file.read_text())["main"]

    # Tests -------------------------------------------------------------------------------------

    def test_context_menu_over_a_link_keeps_copying_and_drops_new_windows(self):
        s, shell, layout = self.start(MENU_PAGE, accessible=True)
        items = self.menu_over(s, shell, layout, "link")
        self.assertIn("copy link location", items)
        for unwanted in ("new window", "download", "inspect", "open link"):
            self.assertFalse([item for item in items if unwanted in item], f"{unwanted!r} in {items}")

    def test_a_misspelt_word_is_marked_with_suggestions(self):
        s, shell, layout = self.start(MENU_PAGE, accessible=True)
        display.x_command(s.env, "xdotool", *self.pointer_to(s, shell, layout, "field"), "click", "1")
        display.x_command(s.env, "xdotool", "type", "--delay", "50", "wrongg ")
        # The checker runs after the word ends; its marks, and so the menu's guesses, come a moment
        # later. The word starts at the field's left edge (40 px) and is some 70 px wide.

        def suggested():
            items = self.menu_over(s, shell, layout, "field", x=75)
            return items if "ignore spelling" in items else None
        items = wait_until(suggested, SETTLE * 2, 0.5, "spelling suggestions")
        self.assertIn("wrong", items)
        self.assertIn("learn spelling", items)
        self.assertIn("paste", items)

    def enter_full_screen(self, s, shell, layout):
        since = time.monotonic()
        display.x_command(s.env, "xdotool", *self.pointer_to(s, shell, layout, "enter"), "click", "1")
        self.assertTrue(s.server.wait_report("fullscreen", SETTLE, page="/", since=since)["on"])
        wait_until(lambda: FULLSCREEN in shell.states(), SETTLE, 0.1, "full screen")

    def wait_left_maximized(self, s, shell, since):
        self.assertFalse(s.server.wait_report("fullscreen", SETTLE, page="/", since=since)["on"])
        wait_until(lambda: FULLSCREEN not in shell.states() and shell.is_maximized(), SETTLE, 0.1,
                   "back to maximized")

    def test_full_screen_enters_and_leaves_and_the_state_file_agrees(self):
        s, shell, layout = self.start(FULL_PAGE)
        wait_until(shell.is_maximized, SETTLE, 0.1, "the first start maximized")

        self.enter_full_screen(s, shell, layout)
        since = time.monotonic()
        display.x_command(s.env, "xdotool", "key", "Escape")
        self.wait_left_maximized(s, shell, since)

        self.enter_full_screen(s, shell, layout)
        since = time.monotonic()
        s.server.add_page("/command", "exit", "text/plain")
        self.wait_left_maximized(s, shell, since)
        s.server.add_page("/command", "", "text/plain")

        # Closed in full screen: the file says so, and the next start comes back full screen,
        # which Escape leaves although the page did not ask for it.
        self.enter_full_screen(s, shell, layout)
        self.close(s, shell)
        self.assertIs(self.saved(s)["fullscreen"], True)
        self.assertIs(self.saved(s)["maximized"], True)
        shell = s.start_shell(name="again")
        shell.wait_window("Quillfen", START)
        wait_until(lambda: FULLSCREEN in shell.states(), SETTLE, 0.1, "restored full screen")
        display.x_command(s.env, "xdotool", "key", "Escape")
        wait_until(lambda: FULLSCREEN not in shell.states(), SETTLE, 0.1, "Escape leaving it")
        self.close(s, shell)
        self.assertIs(self.saved(s)["fullscreen"], False)

    def test_exit_after_full_screen_is_clean(self):
        s, shell, layout = self.start(FULL_PAGE)
        self.enter_full_screen(s, shell, layout)
        since = time.monotonic()
        display.x_command(s.env, "xdotool", "key", "Escape")
        self.wait_left_maximized(s, shell, since)
        self.close(s, shell)

if __name__ == "__main__":
    unittest.main()

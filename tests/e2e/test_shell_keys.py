"""The keys a browser window answers, in the real window with real keys (xdotool): Ctrl+F opens the
find bar, which finds case-insensitively, moves with F3, Enter and their Shift forms, and closes
with Escape, giving the keys back to the page; a page that calls preventDefault() on Ctrl+F keeps
it; Ctrl+P opens the print dialog; F5 reloads; Alt+Left and the mouse's back button go back after
an in-app link. Under weston there is no seat to type with, so these run under X11 only."""

import time
import unittest

from harness import E2ETest, accessibility, display, wait_until

START = 30.0
STEP = 10.0
BAND = (0xcc, 0xdd, 0xee)  # the page's link band across the top, where the find bar shows

# Three matches in three paragraphs, in three cases; the page reports which one is selected and
# every key it sees. With KEEP true it keeps Ctrl+F for itself.
PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>Keys</title>
<script src="/report.js"></script>
<style>
  body { margin: 0; font: 18px sans-serif; background: #fafafa; }
  a#next { position: fixed; left: 0; top: 0; width: 100vw; height: 40vh; display: block;
           background: #cde; }
  p { margin: 12px 20px; }
</style></head><body>
<a id="next" href="/second">to the second page</a>
<div style="height: 42vh"></div>
<p id="m1">a needle here</p><p id="m2">a Needle there</p><p id="m3">a NEEDLE everywhere</p>
<script>
  const keep = KEEP;
  addEventListener("keydown", (event) => {
    if (keep && event.ctrlKey && event.key === "f")
      event.preventDefault();
    qfReport("key", { key: event.key, ctrl: event.ctrlKey, prevented: event.defaultPrevented });
  });
  document.addEventListener("selectionchange", () => {
    const selection = getSelection();
    if (selection.rangeCount && selection.toString())
      qfReport("selected", { id: selection.anchorNode.parentElement.id, text: selection.toString() });
  });
  addEventListener("load", () => qfReport("load"));
  // Also when going back brings the page back from the engine's page cache.
  addEventListener("pageshow", () => qfReport("shown"));
</script></body></html>"""

SECOND = r"""<!doctype html><html><head><meta charset="utf-8"><title>Second</title>
<script src="/report.js"></script></head><body><p>Second</p>
<script>addEventListener("load", () => qfReport("load"));</script></body></html>"""


class ShellKeys(E2ETest):
    def setUp(self):
        self.require_shell()

    def start(self, s, keep=False, accessible=False):
        if accessible:
            accessibility.enable(s)
        s.server.add_page("/", PAGE.replace("KEEP", "true" if keep else "false"))
        s.server.add_page("/second", SECOND)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_report("load", START, page="/")
        return shell

    def keys(self, s, shell, *keys):
        display.x_command(s.env, "xdotool", "windowactivate", "--sync", str(shell.window), "key", "--delay", "80",
                          *keys)

    def selected(self, s, since):
        return s.server.wait_report("selected", STEP, since=since)["id"]

    def open_find(self, s, shell):
        """The first match's id, and the time the attempt that opened the bar began."""
        # Keys reach the shell once the splash has handed over to the page: until the first
        # search selects, Ctrl+F is tried again (and a failed try's letters reach the page).
        def opens():
            since = time.monotonic()
            self.keys(s, shell, "ctrl+f")
            display.x_command(s.env, "xdotool", "type", "--delay", "60", "needle")
            try:
                return self.selected(s, since), since
            except TimeoutError:
                self.keys(s, shell, "Escape", "ctrl+a", "BackSpace")
                return None

        return wait_until(opens, START, 0.0, "a find bar that selects")

    def test_find_bar_finds_counts_moves_and_closes(self):
        s = self.session()
        shell = self.start(s, accessible=True)
        # The page's load can come while the splash still gives way (a loaded machine): the
        # picture without the bar waits for the page's own band at the bar's place.
        x, y, w, h = shell.geometry()
        wait_until(lambda: s.screenshot().pixel(x + w - 210, y + 30) == BAND, START, 0.1, "the page on screen")
        closed = s.screenshot("closed")
        first, opened = self.open_find(s, shell)
        self.assertEqual(first, "m1")
        time.sleep(0.5)  # the count and the bar's slide
        shot = s.screenshot("find-open")
        bar = (x + w - 420, y, x + w, y + 60)
        self.assertNotEqual(shot.region(*bar), closed.region(*bar), "the bar shows at the top right")

        wait_until(lambda: "1 of 3" in accessibility.window_labels(s, shell.pid), STEP, 0.3, "the count")
        for key, want in (("F3", "m2"), ("Return", "m3"), ("Return", "m1"), ("shift+Return", "m3"),
                          ("shift+F3", "m2")):
            since = time.monotonic()
            self.keys(s, shell, key)
            self.assertEqual(self.selected(s, since), want, key)
            label = f"{want[1]} of 3"
            wait_until(lambda: label in accessibility.window_labels(s, shell.pid), STEP, 0.3, label)
        # Nothing matches: the bar says so.
        self.keys(s, shell, "x")
        wait_until(lambda: "No matches" in accessibility.window_labels(s, shell.pid), STEP, 0.3, "no matches")
        s.screenshot("no-matches")
        self.keys(s, shell, "BackSpace")
        wait_until(lambda: "1 of 3" in accessibility.window_labels(s, shell.pid), STEP, 0.3, "the count again")
        # Keys in the bar never reach the page.
        self.assertFalse([r for r in s.server.reports("key")
                          if r["t"] >= opened and r["key"] in ("n", "x", "Enter", "F3")])

        self.keys(s, shell, "Escape")
        since = time.monotonic()
        self.keys(s, shell, "x")
        self.assertEqual(s.server.wait_report("key", STEP, since=since)["key"], "x", "the page has the keys again")
        time.sleep(0.5)
        after = s.screenshot("find-closed")
        self.assertEqual(after.region(*bar), closed.region(*bar), "the bar is gone")

        # A new page closes an open bar.
        self.open_find(s, shell)
        since = time.monotonic()
        display.x_command(s.env, "xdotool", "mousemove", str(x + w // 2), str(y + h // 5), "click", "1")
        s.server.wait_report("load", STEP, page="/second", since=since)
        time.sleep(0.5)
        region = s.screenshot("navigated").region(*bar)
        self.assertEqual(len({region[i:i + 3] for i in range(0, len(region), 3)}), 1, "no bar on the new page")

    def test_a_page_that_keeps_ctrl_f_gets_no_bar(self):
        s = self.session()
        shell = self.start(s, keep=True)
        time.sleep(2.0)  # past the splash's hand-over
        since = time.monotonic()
        self.keys(s, shell, "ctrl+f", "a", "b")
        report = wait_until(lambda: next((r for r in s.server.reports("key") if r["t"] >= since and r["key"] == "f"),
                                         None), STEP, 0.1, "the page's Ctrl+F")
        self.assertTrue(report["ctrl"] and report["prevented"], report)
        # The letters after it still reach the page: no bar took the focus.
        wait_until(lambda: {"a", "b"} <= {r["key"] for r in s.server.reports("key") if r["t"] >= since},
                   STEP, 0.1, "the page's own keys")
        self.assertFalse([r for r in s.server.reports("selected") if r["t"] >= since])

    def test_ctrl_p_prints_and_f5_reloads(self):
        s = self.session()
        shell = self.start(s)
        time.sleep(2.0)
        loads = len(s.server.requests("/"))
        self.keys(s, shell, "F5")
        wait_until(lambda: len(s.server.requests("/")) > loads, STEP, 0.1, "a reload")
        time.sleep(2.0)

        def dialogs():
            return [w for w in display.find_windows(s.env, "^Print$") if w != shell.window]

        def opens():
            self.keys(s, shell, "ctrl+p")
            try:
                return wait_until(dialogs, 5.0, 0.2, "the print dialog")
            except TimeoutError:
                return None

        dialog = wait_until(opens, START, 0.0, "Ctrl+P to open the print dialog")[0]
        s.screenshot("print-dialog")
        display.x_command(s.env, "xdotool", "windowactivate", "--sync", str(dialog), "key", "Escape")
        wait_until(lambda: not dialogs(), STEP, 0.2, "the dialog to close")

    def test_alt_left_and_the_back_button_go_back(self):
        s = self.session()
        shell = self.start(s)
        time.sleep(2.0)
        x, y, w, h = shell.geometry()
        for how in ("alt+Left", "button 8"):
            since = time.monotonic()
            display.x_command(s.env, "xdotool", "mousemove", str(x + w // 2), str(y + h // 5), "click", "1")
            s.server.wait_report("load", STEP, page="/second", since=since)
            since = time.monotonic()
            if how == "alt+Left":
                self.keys(s, shell, "alt+Left")
            else:
                display.x_command(s.env, "xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "8")
            s.server.wait_report("shown", STEP, page="/", since=since)
            time.sleep(1.0)

    def test_the_context_menu_offers_back_after_an_in_app_link(self):
        s = self.session()
        shell = self.start(s, accessible=True)
        time.sleep(2.0)
        x, y, w, h = shell.geometry()
        since = time.monotonic()
        display.x_command(s.env, "xdotool", "mousemove", str(x + w // 2), str(y + h // 5), "click", "1")
        s.server.wait_report("load", STEP, page="/second", since=since)
        display.x_command(s.env, "xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
        try:
            items = wait_until(lambda: accessibility.menu_items(s, shell.pid), STEP, 0.3, "a context menu")
        finally:
            display.x_command(s.env, "xdotool", "key", "Escape")
        labels = [item.replace("_", "").lower() for item in items]
        self.assertIn("back", labels)
        self.assertIn("reload", labels)
        self.assertFalse([item for item in labels if "inspect" in item], labels)


if __name__ == "__main__":
    unittest.main()

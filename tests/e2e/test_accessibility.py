"""What a screen reader finds in the shell, read through the accessibility bus (AT-SPI) as one
reads it: the application under its own name, and through its window the app's text and buttons,
under X11 and under a Wayland compositor."""

import unittest

from harness import E2ETest, wait_until
from harness import accessibility

START = 30.0   # a cold start of the shell and its web processes on a loaded machine
SETTLE = 20.0  # the engine exposing the loaded page on the accessibility bus

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Notes</title>
<script src="/report.js"></script></head><body>
<h1>Quarterly notes</h1>
<p>Seventeen drafts are waiting for review.</p>
<button>Archive drafts</button>
</body></html>"""


class Accessibility(E2ETest):
    def setUp(self):
        self.require_shell()

    def test_the_application_is_named_quillfen_and_its_page_is_reachable(self):
        self.check_tree("x11")

    def test_the_same_under_wayland(self):
        self.check_tree("wayland")

    def check_tree(self, display):
        s = self.session(display=display)
        accessibility.enable(s)
        s.server.add_page("/", PAGE)
        shell = s.start_shell()
        if display == "x11":
            shell.wait_window("Quillfen", START)
        s.server.wait_report("load", START, page="/")

        def page_reached():
            tree = accessibility.application(s, shell.pid)
            if tree is None:
                return None
            words = " ".join(name + " " + text for _, name, text in tree["nodes"])
            return tree if "Seventeen drafts" in words else None

        tree = wait_until(page_reached, SETTLE, 0.5, "the page's text on the accessibility bus")
        self.assertEqual(tree["name"], "Quillfen")
        buttons = [name for role, name, _ in tree["nodes"] if role in ("push button", "button")]
        self.assertIn("Archive drafts", buttons)
        headings = [name + text for role, name, text in tree["nodes"] if role == "heading"]
        self.assertTrue(any("Quarterly notes" in h for h in headings), headings)


if __name__ == "__main__":
    unittest.main()

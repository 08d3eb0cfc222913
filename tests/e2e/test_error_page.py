"""Once the app is on screen, a page that does not load shows the shell's error page in the
splash's look instead of the engine's bare text: a response cut short and a refused connection
each say so in plain words, "Try again" loads the page once the server answers again, "Back"
returns to the page before, and an untrusted certificate is said to be one with no way past it.

The page's text and buttons are read through the accessibility bus, as a screen reader reads
them; buttons are pressed with the pointer at the place the accessibility tree gives.

Every wait is for a condition with a generous bound, never for a fixed time."""

import json
import subprocess
import time
import unittest

from harness import E2ETest, FixtureServer, Response, accessibility, display, wait_until
from harness.procs import tree_pids
from test_app_load import APP_COLOUR, START, shows_app

SHOWN = 30.0  # a click until the error page (or the page) is on screen

# The app: one colour, and a link over the whole page to the page that fails.
APP_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>App</title>
<style>html, body {{ margin: 0; height: 100%; background: {APP_COLOUR}; }}
a {{ position: fixed; inset: 0; color: #fff; font: 20px sans-serif; }}</style>
<script src="/report.js"></script></head>
<body><a id="go" href="/next">The app</a><script>qfReport("hello", qfFacts());</script></body></html>"""

NEXT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Next</title>
<script src="/report.js"></script></head>
<body><p>The next page</p><script>qfReport("next", qfFacts());</script></body></html>"""

# What the accessibility tree of the shell's processes (the window's and its web processes')
# holds: every name and text, and every push button with its place on the screen.
_READER = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pids = set(int(p) for p in sys.argv[1:])
texts, buttons = [], {}

def walk(node, depth):
    if node is None or depth > 40:
        return
    try:
        name = node.get_name() or ""
        if name:
            texts.append(name)
        try:
            text = node.get_text_iface()
            if text is not None:
                value = text.get_text(0, -1)
                if value:
                    texts.append(value)
        except Exception:
            pass
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_state_set().contains(Atspi.StateType.SHOWING):
            box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
            buttons[name] = [box.x + box.width // 2, box.y + box.height // 2]
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1)
    except Exception:
        pass

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is not None and app.get_process_id() in pids:
            walk(app, 0)
    except Exception:
        pass
print(json.dumps({"texts": texts, "buttons": buttons}))
"""


def read_page(s, shell) -> dict:
    done = subprocess.run(["/usr/bin/python3", "-c", _READER, *map(str, tree_pids(shell.pid))],
                          env=s.env, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"reading the accessibility tree failed: {done.stderr[-2000:]}")
    return json.loads(done.stdout or "{}")


class ErrorPage(E2ETest):
    def setUp(self):
        self.require_shell()

    def start(self, cert=None, key=None):
        s = self.session(server=False)
        accessibility.enable(s)
        server = self.serve(cert, key)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        server.wait_report("hello", START + 30, page="/")
        client = shell.geometry()
        wait_until(lambda: shows_app(s.screenshot(), client), START, 0.2, "the app on screen")
        return s, shell, server

    def serve(self, cert=None, key=None) -> FixtureServer:
        server = FixtureServer(self.config.fixture, self.config.port, cert or self.config.cert,
                               key or self.config.key)
        self.addCleanup(server.close)
        # Every connection closes after its response, so that a stopped server refuses the next
        # request instead of answering it on a connection kept alive.
        close = {"Connection": "close"}
        server.add_page("/", APP_PAGE, headers=close)
        server.add_page("/next", NEXT_PAGE, headers=close)
        server.add_route("/report", lambda _request: Response(204, b"", "text/plain", close))
        script = (self.config.fixture / "report.js").read_bytes()
        server.add_route("/report.js", lambda _request: Response(200, script, "text/javascript; charset=utf-8",
                                                                 close))
        return server

    def click_at(self, s, x, y):
        display.x_command(s.env, "xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def follow_link(self, s, shell):
        x, y, w, h = shell.geometry()
        self.click_at(s, x + w // 2, y + h // 2)

    def wait_error_page(self, s, shell, heading, name):
        def shown():
            page = read_page(s, shell)
            return page if heading in page.get("texts", []) else None
        try:
            page = wait_until(shown, SHOWN, 0.5, f"the error page saying '{heading}'")
        except Exception:
            s.screenshot(f"no-{name}")
            raise
        s.screenshot(name)
        engine_words = [t for t in page["texts"] if "terminated unexpectedly" in t or "Could not connect" in t]
        self.assertEqual(engine_words, [], "the engine's own error text is on screen")
        return page

    def press(self, s, page, label):
        self.assertIn(label, page["buttons"], f"no '{label}' button: {page['buttons']}")
        self.click_at(s, *page["buttons"][label])

    def test_cut_short_page_shows_the_error_page_and_back_returns(self):
        s, shell, server = self.start()
        cut = {"on": True}

        def next_page(_request):
            if cut["on"]:
                # More announced than sent, then the connection closes.
                return Response(200, "<!doctype html><p>half", headers={"Content-Length": "100000"})
            return Response(200, NEXT_PAGE, headers={"Connection": "close"})
        server.add_route("/next", next_page)
        self.follow_link(s, shell)
        page = self.wait_error_page(s, shell, "The connection was interrupted", "cut-short")
        self.assertIn("The server ended the connection before the page had loaded.", page["texts"])
        self.assertEqual(sorted(page["buttons"]), ["Back", "Try again"])
        # Back returns to the app.
        self.press(s, page, "Back")
        client = shell.geometry()
        wait_until(lambda: shows_app(s.screenshot(), client), SHOWN, 0.2, "the app back on screen")
        # The server is whole again: the link loads the page.
        cut["on"] = False
        since = time.monotonic()
        self.follow_link(s, shell)
        server.wait_report("next", SHOWN, page="/next", since=since)
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_refused_page_shows_the_error_page_and_try_again_loads_it_once_the_server_is_back(self):
        s, shell, server = self.start()
        server.close()
        self.follow_link(s, shell)
        page = self.wait_error_page(s, shell, "Quillfen can\u2019t be reached", "refused")
        self.assertIn("The server refused the connection. It may be restarting.", page["texts"])
        self.assertEqual(sorted(page["buttons"]), ["Back", "Try again"])
        server = self.serve()
        since = time.monotonic()
        self.press(s, page, "Try again")
        server.wait_report("next", SHOWN, page="/next", since=since)
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_untrusted_certificate_is_said_so_with_no_way_past_it(self):
        s, shell, server = self.start()
        server.close()
        cert, key = s.root / "other-cert.pem", s.root / "other-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", str(key),
                        "-out", str(cert)], check=True, capture_output=True, timeout=60)
        untrusted = self.serve(cert, key)
        self.follow_link(s, shell)
        page = self.wait_error_page(s, shell, "This connection is not secure", "certificate")
        # Trying again checks the certificate again; nothing lets the page through.
        self.assertLessEqual(set(page["buttons"]), {"Back", "Try again"})
        self.assertEqual([t for t in page["texts"] if "proceed" in t.lower() or "anyway" in t.lower()], [])
        self.press(s, page, "Try again")
        self.wait_error_page(s, shell, "This connection is not secure", "certificate-again")
        self.assertEqual(untrusted.requests(), [], "a request went out over the untrusted connection")
        self.assertTrue(shell.proc.running(), s.log_tail())


if __name__ == "__main__":
    unittest.main()

"""The window is never dead or wrong while the app comes up: the splash keeps moving while the
app's answer is held and gives way to the app without a blank white frame; a start with nothing
listening at the app address keeps the splash (never the engine's error page) and loads the app
by itself once the server is there; an untrusted certificate is never let through and the splash
says that the connection is not secure; a web process killed after the first page is replaced and the
page loaded again, and a page whose process keeps dying ends on the splash's "stopped" line
instead of a reload loop.

Every wait is for a condition with a generous bound, never for a fixed time: a loaded machine
only makes the tests slower."""

import os
import signal
import subprocess
import time
import unittest

from harness import E2ETest, FixtureServer, wait_until
from harness.image import distance, parse_hex
from harness.look import SPLASH_COLOURS, splash_problems
from harness.procs import process_name, tree_pids

START = 30.0  # a cold start of the shell and its web processes on a loaded machine
RELOAD = 30.0  # a new web process and the page loaded again
LIVE = 30.0  # bound for seeing the splash animate on a slow machine

APP_COLOUR = "#2f7d57"
# The app as a page in one colour with a line of text, so that a screenshot tells it from the
# splash and from a blank frame at once.
APP_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>App</title>
<style>html, body {{ margin: 0; height: 100%; background: {APP_COLOUR}; color: #fff;
font: 20px sans-serif; }}</style>
<script src="/report.js"></script></head>
<body><p>The app</p><script>qfReport("hello", qfFacts());</script></body></html>"""


def web_processes(shell):
    """The web content processes the shell started: found through its own process tree (the
    sandbox puts two bwrap levels in between), never by name across the machine."""
    return [pid for pid in tree_pids(shell.pid) if process_name(pid) == "WebKitWebProces"]


def kill_web_processes(shell) -> int:
    killed = 0
    for pid in web_processes(shell):
        try:
            os.kill(pid, signal.SIGKILL)
            killed += 1
        except ProcessLookupError:
            pass
    return killed


def centre_box(client, half_width=200, half_height=150):
    x, y, w, h = client
    return (x + w // 2 - half_width, y + h // 2 - half_height,
            x + w // 2 + half_width, y + h // 2 + half_height)


def is_blank(image, client) -> bool:
    """The content area's centre is plain white: neither the splash (glow, logo, wordmark) nor
    the app is on screen."""
    return image.count_pixels(*centre_box(client), lambda r, g, b: min(r, g, b) < 245) == 0


def shows_app(image, client) -> bool:
    x, y, w, h = client
    return distance(image.mean(x + 10, y + h - 40, x + 60, y + h - 10), parse_hex(APP_COLOUR)) <= 6


class AppLoad(E2ETest):
    def setUp(self):
        self.require_shell()

    def wait_splash(self, s, shell, scheme="light", timeout=START):
        """Screenshots until the splash has its full look (the rise done, the wordmark in its
        colour); returns the last one."""
        deadline = time.monotonic() + timeout
        while True:
            image = s.screenshot()
            problems = splash_problems(image, shell.geometry(), scheme)
            if not problems:
                return image
            if time.monotonic() > deadline:
                image.save_png(s.artifacts / "no-splash.png")
                self.fail(f"no splash look: {problems}")

    def test_splash_keeps_moving_while_the_app_is_held_and_gives_way_without_a_blank_frame(self):
        s = self.session()
        s.server.add_page("/", APP_PAGE)
        gate = s.server.hold("/")
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        asked = s.server.wait_request("/", START)
        # The request is pending: the splash must still reach its full look and keep its
        # progress bar sweeping. The bar lies in the lower half of the content block.
        self.wait_splash(s, shell)
        client = shell.geometry()
        x, y, w, h = client
        bar_band = (x + w // 2 - 100, y + h // 2, x + w // 2 + 100, y + h // 2 + 130)
        seen = set()
        deadline = time.monotonic() + LIVE
        while len(seen) < 3:
            image = s.screenshot()
            self.assertEqual(splash_problems(image, client, "light"), [],
                             "the splash lost its look while the app was pending")
            seen.add(image.region(*bar_band))
            if time.monotonic() > deadline:
                image.save_png(s.artifacts / "frozen-splash.png")
                self.fail(f"the splash froze: {len(seen)} different pictures of its progress bar")
        image.save_png(s.artifacts / "splash-held.png")
        # One request while it is pending; the shell gives up on an attempt only after 30 s.
        self.assertEqual([r for r in s.server.requests("/") if r.time < asked.time + 25], [asked],
                         "the app is asked for once")

        gate.release()
        deadline = time.monotonic() + START
        shots = 0
        while True:
            image = s.screenshot()
            shots += 1
            if is_blank(image, client):
                image.save_png(s.artifacts / "blank-at-switch.png")
                self.fail(f"a blank white content area at the switch (screenshot {shots})")
            if shows_app(image, client):
                break
            if time.monotonic() > deadline:
                image.save_png(s.artifacts / "no-app.png")
                self.fail("the app never replaced the splash")
        s.server.wait_report("hello", START, page="/")
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_app_down_at_start_is_loaded_once_the_server_is_there(self):
        s = self.session(server=False)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        first = self.wait_splash(s, shell)
        client = shell.geometry()
        # Nothing listens for a while: the splash stays, never the engine's error page.
        until = time.monotonic() + 5
        shots = [first]
        while time.monotonic() < until:
            shots.append(s.screenshot())
        server = FixtureServer(self.config.fixture, self.config.port, self.config.cert,
                               self.config.key)
        self.addCleanup(server.close)
        started = time.monotonic()
        server.add_page("/", APP_PAGE)
        for n, image in enumerate(shots):
            problems = splash_problems(image, client, "light")
            if problems:
                image.save_png(s.artifacts / f"offline-{n}.png")
                self.fail(f"screenshot {n} while nothing listened is not the splash: {problems}")
        # The shell tries again by itself within its backoff (1, 2, 4, 8 s, ...).
        server.wait_report("hello", START + 30, page="/", since=started)
        wait_until(lambda: shows_app(s.screenshot(), client), START, 0.2, "the app on screen")
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_killed_web_process_is_replaced_and_the_page_loaded_again(self):
        s = self.session()
        s.server.add_page("/", APP_PAGE)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_report("hello", START, page="/")
        client = shell.geometry()
        wait_until(lambda: shows_app(s.screenshot(), client), START, 0.2, "the app on screen")
        killed_at = time.monotonic()
        self.assertGreater(kill_web_processes(shell), 0, "no web process in the shell's tree")
        s.server.wait_report("hello", RELOAD, page="/", since=killed_at)
        wait_until(lambda: shows_app(s.screenshot(), client), START, 0.2, "the app back on screen")
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_page_whose_process_keeps_dying_ends_on_the_stopped_line_without_a_loop(self):
        s = self.session()
        s.server.add_page("/", APP_PAGE)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        since = 0.0
        # Each time the page comes up, its web process dies at once.
        for death in range(3):
            hello = s.server.wait_report("hello", RELOAD, page="/", since=since)
            since = hello["t"] + 1e-6
            wait_until(lambda: kill_web_processes(shell) > 0, 10, 0.05,
                       f"a web process to kill (death {death + 1})")
        # The third death within a minute stops the reloading: the splash says so, in its look.
        client = shell.geometry()
        image = self.wait_status_line(s, client, "stopped")
        image.save_png(s.artifacts / "stopped.png")
        loads = len(s.server.requests("/"))
        # No loop: no further request for the app shows up while the user does nothing. A fourth
        # try would come within the reload time; wait for a short burst of screenshots.
        for _ in range(5):
            self.assertFalse(shows_app(s.screenshot(), client), "the app came back by itself")
        self.assertEqual(len(s.server.requests("/")), loads, "the app was asked for again")
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_untrusted_certificate_is_never_let_through_and_the_splash_says_so(self):
        s = self.session(server=False)
        # A certificate for the right name that the shell does not trust.
        cert, key = s.root / "other-cert.pem", s.root / "other-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", str(key),
                        "-out", str(cert)], check=True, capture_output=True, timeout=60)
        server = FixtureServer(self.config.fixture, self.config.port, cert, key)
        self.addCleanup(server.close)
        server.add_page("/", APP_PAGE)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        client = shell.geometry()
        self.wait_status_line(s, client, "insecure").save_png(s.artifacts / "insecure.png")
        for _ in range(5):
            self.assertFalse(shows_app(s.screenshot(), client), "the app was shown all the same")
        self.assertEqual(server.requests(), [], "a request went out over the untrusted connection")
        self.assertTrue(shell.proc.running(), s.log_tail())

    def wait_status_line(self, s, client, name):
        """The splash with its status line: below the tagline, where the progress bar was, a line
        of text and a button, so the content block is taller than the plain splash's (166 px of
        ink from the logo to the bar at scale 1, 210 px with the line and the button)."""
        bg = parse_hex(SPLASH_COLOURS["light"][0])
        x, y, w, h = client
        left, right = x + w // 2 - 170, x + w // 2 + 170

        def ink_height(image):
            rows = [row for row in range(y + 10, y + h - 10)
                    if any(distance(image.pixel(col, row), bg) > 100 for col in range(left, right))]
            return rows[-1] - rows[0] if rows else 0

        def stopped():
            image = s.screenshot()
            if splash_problems(image, client, "light"):
                return None
            return image if ink_height(image) >= 190 else None
        try:
            return wait_until(stopped, START, 0.2, f"the {name} line")
        except Exception:
            s.screenshot(f"not-{name}")
            raise

if __name__ == "__main__":
    unittest.main()

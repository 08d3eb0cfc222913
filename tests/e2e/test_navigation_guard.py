"""Refused navigations never reach the network: against another site that answers and records
every connection and request (harness RecordingServer), location assignments, POST forms, real
clicks and redirects of the app page send it nothing, each address opens outside once, and the
app page stays alive with its state. Frames on other hosts still load; about:, data: and blob:
documents never replace the app; floods, redirect chains and loops end quietly.

The leaks these tests look for are races, so each kind runs several times, each to an address of
its own."""

import shutil
import time
import unittest

from harness import E2ETest, RecordingServer, Shell, display, wait_until
from harness.look import splash_problems

START = 30.0  # a cold start of the shell and its web processes on a loaded machine
OPEN = 15.0   # a navigation until the default handler has run
QUIET = 3.0   # how long "nothing more arrives" is watched for
REPEATS = 3

# The page's state lives in `id` and `done`: a page that was replaced reports another id, or none.
# Each step waits for the test to release /step/<i> (a held response), then navigates. A fetch of
# the page may be stopped by the navigation that starts meanwhile, so it is asked for again.
STEPS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Steps</title>
<script src="/report.js"></script></head><body><p>Steps</p><script>
  const id = Math.random().toString(36).slice(2);
  const steps = {steps};
  let done = 0;
  addEventListener("pagehide", () => qfReport("pagehide"));
  setInterval(() => qfReport("alive", { id, done }), 250);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function released(i) {
    for (;;) {
      try { if ((await fetch("/step/" + i)).ok) return; } catch (e) {}
      await sleep(50);
    }
  }
  function navigate(kind, target) {
    if (kind === "post") {
      const form = document.createElement("form");
      form.method = "post";
      form.action = target;
      const field = document.createElement("input");
      field.name = "secret";
      field.value = "s3cr3t";
      form.appendChild(field);
      document.body.appendChild(form);
      form.submit();
    } else if (kind === "blob") {
      location.href = URL.createObjectURL(new Blob(["<p>blob page</p>"], { type: "text/html" }));
    } else {
      location.href = target;
    }
  }
  (async () => {
    for (let i = 0; i < steps.length; i++) {
      await released(i);
      navigate(steps[i][0], steps[i][1]);
      done = i + 1;
    }
  })();
</script></body></html>"""

LINKS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Links</title>
<script src="/report.js"></script>
<style>body { margin: 0; font: 14px sans-serif; }
  a { position: absolute; left: 10px; width: 300px; height: 26px; display: block; }</style>
</head><body>{links}<script>
  const id = Math.random().toString(36).slice(2);
  addEventListener("pagehide", () => qfReport("pagehide"));
  addEventListener("click", (event) => qfReport("clicked", { id: event.target.id, at: Date.now() }));
  setInterval(() => qfReport("alive", { id, done: 0 }), 250);
  addEventListener("load", () => {
    const centres = {};
    for (const a of document.querySelectorAll("a")) {
      const r = a.getBoundingClientRect();
      centres[a.id] = [Math.round(r.left + 40), Math.round(r.top + r.height / 2)];
    }
    qfReport("layout", { centres });
  });
</script></body></html>"""

# 50 refused navigations every 10 ms (5,000 a second) for 10 s, each to an address of its own.
FLOOD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Flood</title>
<script src="/report.js"></script></head><body><p>Flood</p><script>
  const id = Math.random().toString(36).slice(2);
  let n = 0;
  addEventListener("pagehide", () => qfReport("pagehide"));
  setInterval(() => qfReport("alive", { id, done: n }), 250);
  const started = performance.now();
  const flood = setInterval(() => {
    for (let i = 0; i < 50; i++) location.href = "{foreign}/flood/" + (n++);
    if (performance.now() - started > 10000) {
      clearInterval(flood);
      qfReport("flooded", { navigations: n });
    }
  }, 10);
</script></body></html>"""


# Follows the app's redirects to local documents one by one, counted in the session's storage:
# whether the window keeps this page or brings it back, it reports how many it has tried.
REDIRECTED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Redirected</title>
<script src="/report.js"></script></head><body><p>Redirected</p><script>
  const tried = Number(sessionStorage.getItem("tried") || 0);
  setInterval(() => qfReport("tried", { tried: Number(sessionStorage.getItem("tried")) }), 250);
  if (tried < {count}) {
    setTimeout(() => {
      sessionStorage.setItem("tried", String(tried + 1));
      location.href = "/local/" + tried;
    }, 300);
  }
</script></body></html>"""


class NavigationGuard(E2ETest):
    def setUp(self):
        self.require_shell()
        self.s = self.session()
        self.elsewhere = RecordingServer("127.0.0.2")
        self.addCleanup(self.elsewhere.close)

    def start(self, page: str):
        self.s.server.add_page("/", page)
        shell = self.s.start_shell()
        shell.wait_window("Quillfen", START)
        first = self.s.server.wait_report("alive", START, page="/")
        return shell, first["id"]

    def assert_nothing_reached_elsewhere(self):
        got = [(r.method, r.path, r.body[:40]) for r in self.elsewhere.requests()]
        self.assertEqual(got, [], "a refused navigation sent its request")
        self.assertEqual(self.elsewhere.connections(), 0, "the engine connected to a refused host")

    def assert_same_page_alive(self, page_id: str, done: int | None = None):
        """The page that started reports again after a quiet spell, with its state."""
        since = time.monotonic() + QUIET
        time.sleep(QUIET)
        report = self.s.server.wait_report("alive", OPEN, page="/", since=since)
        self.assertEqual(report["id"], page_id, "the app page was replaced")
        if done is not None:
            self.assertEqual(report["done"], done)
        self.assertEqual(self.s.server.reports("pagehide"), [], "the app page left the window")

    def run_steps(self, steps: list[tuple[str, str]], body: str = ""):
        """Starts STEPS_PAGE (with `body` added) and returns the gates of its steps, which the test
        releases, and the page's id."""
        gates = [self.s.server.hold(f"/step/{i}") for i in range(len(steps))]
        for i in range(len(steps)):
            self.s.server.add_page(f"/step/{i}", "go", "text/plain")
        page = (STEPS_PAGE.replace("{steps}", repr([list(step) for step in steps]))
                .replace("<p>Steps</p>", "<p>Steps</p>" + body))
        _, page_id = self.start(page)
        return gates, page_id

    def test_refused_navigations_send_nothing_and_open_once_each(self):
        foreign = self.elsewhere.origin
        steps, expected = [], []
        for n in range(REPEATS):
            steps.append(("location", f"{foreign}/location/{n}"))
            expected.append(f"{foreign}/location/{n}")
            steps.append(("post", f"{foreign}/posted/{n}"))
            expected.append(f"{foreign}/posted/{n}")
            # A redirect of an app address to the other site.
            self.s.server.add_redirect(f"/bounce/{n}", f"{foreign}/redirected/{n}")
            steps.append(("location", f"/bounce/{n}"))
            expected.append(f"{foreign}/redirected/{n}")
        gates, page_id = self.run_steps(steps)
        for i, gate in enumerate(gates):
            gate.release()
            self.assertEqual(self.s.wait_opened(i + 1, OPEN), expected[: i + 1], self.s.log_tail())
        self.assert_same_page_alive(page_id, done=len(steps))
        self.assertEqual(self.s.opened(), expected, "each address opened once")
        self.assert_nothing_reached_elsewhere()
        for n in range(REPEATS):
            self.assertEqual(len(self.s.server.requests(f"/bounce/{n}")), 1)

    def test_real_clicks_send_nothing_and_a_second_click_opens_again(self):
        foreign = self.elsewhere.origin
        names = [f"link{n}" for n in range(REPEATS)]
        links = "".join(f'<a id="{name}" href="{foreign}/clicked/{n}" style="top: {6 + 30 * n}px">{name}</a>'
                        for n, name in enumerate(names))
        shell, page_id = self.start(LINKS_PAGE.replace("{links}", links))
        layout = self.s.server.wait_report("layout", START, page="/")["centres"]
        x0, y0, _, _ = shell.geometry()
        expected = []
        for n, name in enumerate(names + names[:1]):
            since = time.monotonic()
            x, y = layout[name]
            # The pointer leaves first: a synchronous move to where it already is never completes.
            display.x_command(self.s.env, "xdotool", "mousemove", "--sync", "1", "1")
            display.x_command(self.s.env, "xdotool", "mousemove", "--sync", str(x0 + x), str(y0 + y),
                              "click", "1")
            self.s.server.wait_report("clicked", OPEN, page="/", since=since)
            expected.append(f"{foreign}/clicked/{n % REPEATS}")
            self.assertEqual(self.s.wait_opened(len(expected), OPEN), expected, self.s.log_tail())
        self.assert_same_page_alive(page_id)
        self.assertEqual(self.s.opened(), expected)
        self.assert_nothing_reached_elsewhere()

    def test_local_documents_never_replace_the_app(self):
        steps = []
        for n in range(REPEATS):
            steps += [("location", "about:blank"), ("location", f"data:text/html,<p>data {n}</p>"),
                      ("blob", "")]
        gates, page_id = self.run_steps(steps)
        for gate in gates:
            gate.release()
        self.assert_same_page_alive(page_id, done=len(steps))
        self.assertEqual(self.s.opened(), [], "nothing is handed to the desktop for them")

    def test_redirects_to_local_documents_never_replace_the_app(self):
        # The app host answers a top-level load with a redirect to a document that fetches
        # nothing. The load is refused like any other leave: the app page stays or comes back
        # (a page that came back goes on with the next redirect), and nothing is opened.
        targets = ["about:blank", "data:text/html,<p>redirected</p>",
                   f"blob:{self.s.server.origin}/0b9e2c3a-3f7e-4c59-9d2e-7f7a5b0c1d2e"]
        for k, target in enumerate(targets):
            self.s.server.add_redirect(f"/local/{k}", target)
        self.s.server.add_page("/", REDIRECTED_PAGE.replace("{count}", str(len(targets))))
        shell = self.s.start_shell()
        shell.wait_window("Quillfen", START)
        def tried_all(since: float = 0.0):
            return any(r["tried"] == len(targets) and r["t"] >= since for r in self.s.server.reports("tried", page="/"))
        wait_until(tried_all, START, 0.2, "the app page to try every redirect")
        since = time.monotonic() + QUIET
        time.sleep(QUIET)
        wait_until(lambda: tried_all(since), OPEN, 0.2, "the app page to be alive after the redirects")
        for k in range(len(targets)):
            self.assertEqual(len(self.s.server.requests(f"/local/{k}")), 1, f"redirect {k}")
        self.assertEqual(self.s.opened(), [], "nothing is handed to the desktop for them")

    def test_downloads_still_download(self):
        # A download is no navigation: a blob the app makes and saves, and an attachment from the
        # app host, are still downloaded (wherever the shell saves them), and the page stays.
        self.s.server.add_page("/report.csv", "a,b\n1,2\n", "text/csv",
                               {"Content-Disposition": 'attachment; filename="report-attachment.csv"'})
        blob_download = ("<script>addEventListener('load', () => {"
                         "const a = document.createElement('a'); a.download = 'made-by-app.txt';"
                         "a.href = URL.createObjectURL(new Blob(['made by the app'], { type: 'text/plain' }));"
                         "document.body.appendChild(a); a.click(); });</script>")
        gates, page_id = self.run_steps([("location", "/report.csv")], blob_download)
        gates[0].release()

        def saved():
            names = {p.name for p in self.s.home.rglob("*") if p.is_file()}
            return {"made-by-app.txt", "report-attachment.csv"} <= names
        wait_until(saved, OPEN, 0.2, "both downloads saved under HOME")
        self.assert_same_page_alive(page_id, done=1)
        self.assertEqual(self.s.opened(), [])

    def test_a_frame_on_another_https_host_still_loads(self):
        # An HTTPS app blocks plain-HTTP frames itself, so the other host speaks TLS; the shell
        # does not trust its certificate, so its connection is all it sees, and that is enough.
        secure = RecordingServer("127.0.0.2", tls=(self.config.cert, self.config.key))
        self.addCleanup(secure.close)
        page = STEPS_PAGE.replace("{steps}", "[]").replace(
            "<p>Steps</p>", f'<iframe src="{secure.origin}/frame"></iframe>')
        _, page_id = self.start(page)
        secure.wait_connection(OPEN)
        self.assert_same_page_alive(page_id)
        self.assertEqual(self.s.opened(), [])

    def test_a_flood_of_refused_navigations_sends_nothing_and_opens_few(self):
        _, page_id = self.start(FLOOD_PAGE.replace("{foreign}", self.elsewhere.origin))
        flooded = self.s.server.wait_report("flooded", START, page="/")
        self.assertGreater(flooded["navigations"], 1000)
        self.assert_same_page_alive(page_id)
        opened = self.s.opened()
        self.assertEqual(len(opened), len(set(opened)), "nothing opened twice")
        # The opener's budget: a burst, then about one a second.
        self.assertLessEqual(len(opened), 30, f"a burst, not a flood: {len(opened)} opens")
        self.assert_nothing_reached_elsewhere()


class AppAddressRedirects(E2ETest):
    """The app address itself redirects: the splash page stays and nothing loops."""

    def setUp(self):
        self.require_shell()
        self.s = self.session()
        self.elsewhere = RecordingServer("127.0.0.2")
        self.addCleanup(self.elsewhere.close)

    def watch(self, route: str, most: int):
        shell = self.s.start_shell()
        shell.wait_window("Quillfen", START)
        self.s.server.wait_request(route, START)
        # Long enough for a loop to show: the one seen before ran at hundreds of requests a second.
        time.sleep(10.0)
        self.assertLessEqual(len(self.s.server.requests("/")), most, "the app address was asked for in a loop")
        self.assertTrue(shell.proc.running(), self.s.log_tail())
        wait_until(lambda: not splash_problems(self.s.screenshot(), shell.geometry(), "light"), OPEN, 0.3,
                   "the splash page to show")

    def test_off_the_app_host_opens_once(self):
        self.s.server.add_redirect("/", f"{self.elsewhere.origin}/idp")
        self.watch("/", most=3)
        self.assertEqual(self.s.opened(), [f"{self.elsewhere.origin}/idp"])
        self.assertEqual(self.elsewhere.requests(), [])

    def test_a_chain_through_the_app_ends_outside_once(self):
        self.s.server.add_redirect("/", "/signin")
        self.s.server.add_redirect("/signin", f"{self.elsewhere.origin}/idp")
        self.watch("/signin", most=3)
        self.assertLessEqual(len(self.s.server.requests("/signin")), 3)
        self.assertEqual(self.s.opened(), [f"{self.elsewhere.origin}/idp"])
        self.assertEqual(self.elsewhere.requests(), [])

    def test_a_loop_on_the_app_host_ends(self):
        # The engine gives up after its limit of 20 redirects (about ten of them to "/"); the
        # splash page stays and the app is asked for again after 1, 2 and 4 s, so at most four
        # tries fit in the 10 s watched. A loop without end runs at hundreds a second.
        self.s.server.add_redirect("/", "/again")
        self.s.server.add_redirect("/again", "/")
        self.watch("/again", most=50)
        self.assertEqual(self.s.opened(), [])


class GuardMissing(E2ETest):
    def test_without_the_guard_the_app_is_never_asked_for(self):
        # An install that lost the guard would let every navigation out unseen: the shell shows
        # its splash page and loads nothing from the network.
        self.require_shell()
        s = self.session()
        install = s.root / "install"
        (install / "quillfen-web-extensions").mkdir(parents=True)
        for name in ("quillfen", "quillfen-gtk.so"):
            shutil.copy2(self.config.shell.parent / name, install / name)
        shell = Shell(s, s.start("shell", [str(install / "quillfen")]))
        shell.wait_window("Quillfen", START)
        wait_until(lambda: not splash_problems(s.screenshot(), shell.geometry(), "light"), OPEN, 0.3,
                   "the splash page to show")
        time.sleep(QUIET)
        self.assertEqual(s.server.requests(), [], "nothing is loaded without the guard")
        self.assertTrue(shell.proc.running(), s.log_tail())
        self.assertIn("the navigation guard did not start", s.log_tail(), "the shell says why")


if __name__ == "__main__":
    unittest.main()

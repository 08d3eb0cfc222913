"""Leaving the app in the real window: ordinary links, redirects, new-tab clicks, window.open and
mail addresses to other places open in the default program while the window stays on the app;
a subdomain of the app stays in the window; unsafe addresses reach no program at all, even when
a script floods the shell with navigations."""

import time
import unittest

from harness import E2ETest, display

START = 30.0  # a cold start of the shell and its web processes on a loaded machine
OPEN = 15.0   # a click until the default handler has run (DNS failure, policy, GIO, spawn)
QUIET = 3.0   # how long "nothing arrives" is watched for

FOREIGN = "https://other.example"  # never resolves: the engine fails fast, nothing is fetched

# Types the recording handler also takes in these tests, so that an unsafe address handed to the
# desktop would be recorded rather than silently find no program.
UNSAFE_TYPES = ["x-scheme-handler/file", "x-scheme-handler/javascript", "x-scheme-handler/data",
                "x-scheme-handler/quillfen-test", "x-scheme-handler/search-ms",
                "x-scheme-handler/smb", "x-scheme-handler/qfapp", "text/plain",
                "application/octet-stream"]

# (id, attributes): every link is a row at a known place.
LINKS = [
    ("ordinary", f'href="{FOREIGN}/ordinary"'),
    ("blank", f'href="{FOREIGN}/blank" target="_blank"'),
    ("ctrl", f'href="{FOREIGN}/ctrl"'),
    ("mailto", 'href="mailto:someone@example.com?subject=Hi"'),
    ("mailto-attach", 'href="mailto:someone@example.com?attach=/etc/hostname"'),
    ("file", 'href="file:///etc/hostname"'),
    ("file-blank", 'href="file:///etc/hostname" target="_blank"'),
    ("javascript", "href=\"javascript:void(location.href='file:///etc/hostname')\""),
    ("custom", 'href="quillfen-test://open?x=1"'),
    ("search-ms", 'href="search-ms:query=invoice"'),
    ("smb", 'href="smb://server/share/run.sh"'),
    ("local", 'href="qfapp://localhost/index.html"'),
]

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Links</title>
<script src="/report.js"></script>
<style>
  body { margin: 0; font: 14px sans-serif; }
  .row { position: absolute; left: 10px; width: 420px; height: 26px; display: block; }
</style></head><body>
{rows}
<button class="row" id="popup" style="top: {popup_top}px">window.open elsewhere</button>
<button class="row" id="popup-app" style="top: {popup_app_top}px">window.open in the app</button>
<div class="row" id="shadow-host" style="top: {shadow_top}px"></div>
<script>
  const host = document.getElementById("shadow-host");
  host.attachShadow({ mode: "open" }).innerHTML =
    '<a id="shadow" href="{foreign}/shadow" target="_blank" style="display:block;height:26px">in a shadow root</a>';
  document.getElementById("popup").onclick = () => window.open("{foreign}/popup");
  document.getElementById("popup-app").onclick = () => window.open("/popup-target");
  addEventListener("click", (event) => {
    const target = event.composedPath()[0];
    qfReport("clicked", { id: target.id || (target.parentNode && target.parentNode.id) || "",
                          prevented: event.defaultPrevented });
  });
  addEventListener("pagehide", () => qfReport("pagehide"));
  // Whether the capability grants open_url: a scheme outside its entries is refused by the
  // opener's scope when it does, by the bridge when it does not.
  window.__QUILLFEN_INTERNALS__.invoke("plugin:opener|open_url", { url: "ftp://probe.example/" })
    .then(() => qfReport("probe", { answer: "opened" }), (error) => qfReport("probe", { answer: String(error) }));
  addEventListener("load", () => {
    const centres = {};
    // Anchors inside shadow roots count too.
    const roots = [document, ...Array.from(document.querySelectorAll("*"), (e) => e.shadowRoot).filter(Boolean)];
    for (const root of roots) {
      for (const el of root.querySelectorAll("[id]")) {
        const r = el.getBoundingClientRect();
        centres[el.id] = [Math.round(r.left + 40), Math.round(r.top + r.height / 2)];
      }
    }
    qfReport("layout", { centres: centres, dpr: devicePixelRatio });
  });
</script></body></html>"""

# Scripts that navigate as fast as they can: one address over and over, then many addresses,
# then one address of megabytes.
FLOOD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Flood</title>
<script src="/report.js"></script></head><body><p>Flood</p><script>
  const foreign = "{foreign}";
  let n = 0;
  const started = performance.now();
  const same = setInterval(() => {
    for (let i = 0; i < 20; i++) location.href = foreign + "/same";
    if (performance.now() - started > 1500) {
      clearInterval(same);
      const many = setInterval(() => {
        for (let i = 0; i < 20; i++) location.href = foreign + "/many/" + (n++);
        if (performance.now() - started > 3000) {
          clearInterval(many);
          location.href = foreign + "/huge/" + "a".repeat(3 * 1024 * 1024);
          setTimeout(() => qfReport("flooded", { navigations: n }), 1500);
        }
      }, 0);
    }
  }, 0);
</script></body></html>"""


def row_top(index: int) -> int:
    return 6 + index * 30


def extend_default_handler(s) -> None:
    """Makes the session's recording handler the default for UNSAFE_TYPES too."""
    desktop = s.data_home / "applications" / "recorder.desktop"
    text = desktop.read_text()
    desktop.write_text(text.replace("MimeType=", "MimeType=" + ";".join(UNSAFE_TYPES) + ";"))
    mimeapps = s.config_home / "mimeapps.list"
    mimeapps.write_text(mimeapps.read_text()
                        + "".join(f"{t}=recorder.desktop\n" for t in UNSAFE_TYPES))


class Navigation(E2ETest):
    def setUp(self):
        self.require_shell()

    def start(self, page: str):
        s = self.session()
        extend_default_handler(s)
        s.server.add_page("/", page)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        return s, shell

    def click(self, s, shell, layout, element: str, modifier: str | None = None) -> dict:
        x0, y0, _, _ = shell.geometry()
        x, y = layout["centres"][element]
        since = time.monotonic()
        argv = ["xdotool", "mousemove", "--sync", str(x0 + x), str(y0 + y)]
        if modifier:
            argv += ["keydown", modifier]
        argv += ["click", "1"]
        if modifier:
            argv += ["keyup", modifier]
        display.x_command(s.env, *argv)
        return s.server.wait_report("clicked", OPEN, page="/", since=since)

    def links_page(self):
        rows = "\n".join(f'<a class="row" id="{i}" {attrs} style="top: {row_top(n)}px">{i}</a>'
                         for n, (i, attrs) in enumerate(LINKS))
        return (PAGE.replace("{rows}", rows).replace("{foreign}", FOREIGN)
                .replace("{popup_top}", str(row_top(len(LINKS))))
                .replace("{popup_app_top}", str(row_top(len(LINKS) + 1)))
                .replace("{shadow_top}", str(row_top(len(LINKS) + 2))))

    def start_links(self):
        s, shell = self.start(self.links_page())
        s.server.add_page("/popup-target", "<!doctype html><title>t</title>"
                          "<script src='/report.js'></script>")
        layout = s.server.wait_report("layout", START, page="/")
        self.assertEqual(layout["dpr"], 1)
        return s, shell, layout

    def expect_opened(self, s, opened: list[str], address: str) -> None:
        opened.append(address)
        got = s.wait_opened(len(opened), OPEN)
        self.assertEqual(got, opened, s.log_tail())

    def test_links_leave_for_the_default_program_and_the_window_stays_on_the_app(self):
        s, shell, layout = self.start_links()
        opened = []

        # An ordinary click on a link to another site: the engine's navigation is refused and
        # the address goes to the default program; the page stays.
        click = self.click(s, shell, layout, "ordinary")
        self.assertFalse(click["prevented"])
        self.expect_opened(s, opened, f"{FOREIGN}/ordinary")
        # The hints the shell gives GDK and the engine for its own start (rendering_hints.h)
        # are not passed on to the user's programs.
        self.assertTrue(s.opened_environments())
        for environment in s.opened_environments():
            self.assertNotIn("GDK_GL", environment)
            self.assertNotIn("WEBKIT_DISABLE_DMABUF_RENDERER", environment)
            self.assertNotIn("WEBKIT_WEB_RENDER_DEVICE_FILE", environment)

        # window.open never makes a second window: elsewhere opens outside.
        self.click(s, shell, layout, "popup")
        self.expect_opened(s, opened, f"{FOREIGN}/popup")

        # A mail address reaches the mail program (here the recorder).
        self.click(s, shell, layout, "mailto")
        self.expect_opened(s, opened, "mailto:someone@example.com?subject=Hi")

        # Unsafe addresses reach nothing: no program is started, the page stays.
        for element in ("mailto-attach", "file", "file-blank", "javascript", "custom",
                        "search-ms", "smb", "local"):
            self.click(s, shell, layout, element)
        time.sleep(QUIET)
        self.assertEqual(s.opened(), opened, "nothing else reached the default program")
        self.assertEqual(s.server.reports("pagehide"), [], "the app page never left the window")
        self.assertTrue(shell.proc.running(), s.log_tail())

        # A window.open of an app address loads in the main window.
        since = time.monotonic()
        self.click(s, shell, layout, "popup-app")
        s.server.wait_report("load", OPEN, page="/popup-target", since=since)
        self.assertEqual(shell.title(), "Quillfen")
        self.assertEqual(s.opened(), opened)

    def test_new_tab_clicks_open_outside_once_each(self):
        s, shell, layout = self.start_links()
        probe = s.server.wait_report("probe", START, page="/")["answer"]
        # The capability grants open_url; a refusal by the permission lists means the grant is lost.
        self.assertEqual(probe, "Not allowed to open url ftp://probe.example/", "open_url must be granted")
        opened = []
        # The link-click script takes them over (default action prevented) and opens each once.
        self.assertTrue(self.click(s, shell, layout, "blank")["prevented"])
        self.expect_opened(s, opened, f"{FOREIGN}/blank")
        self.assertTrue(self.click(s, shell, layout, "ctrl", modifier="ctrl")["prevented"])
        self.expect_opened(s, opened, f"{FOREIGN}/ctrl")
        self.assertTrue(self.click(s, shell, layout, "shadow")["prevented"])
        self.expect_opened(s, opened, f"{FOREIGN}/shadow")
        time.sleep(QUIET)
        self.assertEqual(s.opened(), opened)
        self.assertEqual(s.server.reports("pagehide"), [], "the app page never left the window")

    def test_a_subdomain_of_the_app_stays_in_the_window(self):
        sub = f"https://sub.localhost:{self.config.port}/sub"
        page = (PAGE.replace("{rows}", f'<a class="row" id="subdomain" href="{sub}" style="top: 6px">sub</a>')
                .replace("{foreign}", FOREIGN).replace("{popup_top}", "40")
                .replace("{popup_app_top}", "70").replace("{shadow_top}", "100"))
        s, shell = self.start(page)
        layout = s.server.wait_report("layout", START, page="/")
        self.click(s, shell, layout, "subdomain")
        # The window leaves the app page for the subdomain (whose certificate the shell does not
        # trust, so it shows the engine's error there) and nothing goes outside.
        s.server.wait_report("pagehide", OPEN, page="/")
        time.sleep(QUIET)
        self.assertEqual(s.opened(), [])
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_a_redirect_to_another_site_opens_outside_once(self):
        s, shell = self.start("<!doctype html><title>r</title><script src='/report.js'></script>"
                              "<script>addEventListener('pagehide', () => qfReport('pagehide'));"
                              "setTimeout(() => { location.href = '/leave'; }, 300);</script>")
        s.server.add_redirect("/leave", f"{FOREIGN}/redirected")
        s.server.wait_request("/leave", START)
        self.assertEqual(s.wait_opened(1, OPEN), [f"{FOREIGN}/redirected"])
        time.sleep(QUIET)
        self.assertEqual(s.opened(), [f"{FOREIGN}/redirected"])
        self.assertEqual(s.server.reports("pagehide"), [], "the app page never left the window")

    def test_a_second_click_on_the_same_link_opens_it_again(self):
        s, shell, layout = self.start_links()
        opened = []
        # A person who closed the browser tab clicks the link again at once: it opens again.
        self.click(s, shell, layout, "ordinary")
        self.expect_opened(s, opened, f"{FOREIGN}/ordinary")
        # The pointer leaves first: a synchronous move to where it already is never completes.
        display.x_command(s.env, "xdotool", "mousemove", "--sync", "1", "1")
        self.click(s, shell, layout, "ordinary")
        self.expect_opened(s, opened, f"{FOREIGN}/ordinary")
        self.assertEqual(s.server.reports("pagehide"), [], "the app page never left the window")

    def test_an_app_address_that_redirects_elsewhere_opens_once_and_never_loops(self):
        # Signed-out users are sent to a sign-in page on another host. The splash page stays, the
        # sign-in page opens outside once, and the app address is not asked for again and again.
        s = self.session()
        s.server.add_redirect("/", f"{FOREIGN}/idp")
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_request("/", START)
        self.assertEqual(s.wait_opened(1, OPEN), [f"{FOREIGN}/idp"])
        time.sleep(10.0)
        self.assertLessEqual(len(s.server.requests("/")), 3, "the app address was asked for in a loop")
        self.assertEqual(s.opened(), [f"{FOREIGN}/idp"])
        self.assertTrue(shell.proc.running(), s.log_tail())

    def test_a_script_flooding_navigations_opens_few_and_nothing_twice(self):
        s, shell = self.start(FLOOD_PAGE.replace("{foreign}", FOREIGN))
        s.server.wait_report("flooded", START + 10, page="/")
        time.sleep(QUIET)
        opened = s.opened()
        self.assertEqual(len(opened), len(set(opened)), f"nothing opened twice: {opened[:20]}")
        self.assertLessEqual(len(opened), 20, f"a burst, not a flood: {len(opened)} opens")
        for address in opened:
            self.assertTrue(address.startswith(f"{FOREIGN}/"), address[:100])
            self.assertLess(len(address), 200 * 1024)
        self.assertTrue(shell.proc.running(), s.log_tail())


if __name__ == "__main__":
    unittest.main()

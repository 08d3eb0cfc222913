"""The command bridge and desktop notifications in the real window: the web app's notifications
reach the session's notification server; its page sees the permission life of the notification
script; every call the lists do not grant is refused with the ACL message; frames of another
origin, sandboxed frames and pages of another origin in the main window show nothing."""

import time
import unittest

from harness import E2ETest, FixtureServer, wait_until

START = 30.0  # a cold start of the shell and its web processes on a loaded machine
QUIET = 3.0   # how long "nothing arrives" is watched for
# How long the shell gives the engine at exit to write the profile (the GTK backend's
# profile_flush_limit), and the most that the rest of the exit may take.
PROFILE_FLUSH = 3.0
EXIT_BEYOND_FLUSH = 5.0

HELPERS = """
<script src="/report.js"></script>
<script>
  window.settle = (promise) => promise.then((value) => ({ ok: true, value: value }),
                                            (error) => ({ ok: false, error: String(error) }));
</script>
"""

# The app page: first what it sees at once, then, a moment later, the whole notification life and
# the bridge's refusals.
APP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Bridge</title>
<script>window.firstPermission = Notification.permission;</script>""" + HELPERS + """
<script>
  const internals = window.__QUILLFEN_INTERNALS__;
  qfReport("first", { permission: window.firstPermission,
                      listed: Object.keys(window).includes("__QUILLFEN_INTERNALS__") });
  setTimeout(async () => {
    const facts = { later: Notification.permission };
    try { Notification.permission = "granted"; facts.assigned = "no error"; }
    catch (error) { facts.assigned = error.message; }
    facts.afterAssign = Notification.permission;
    const options = { body: "there" };
    facts.constructed = typeof new Notification("Hi", options);
    facts.frozen = Object.isFrozen(options);
    facts.carried = options.title;
    facts.requested = await settle(Notification.requestPermission());
    facts.afterRequest = Notification.permission;
    facts.granted = await settle(internals.invoke("plugin:notification|is_permission_granted"));
    facts.openPath = await settle(internals.invoke("plugin:opener|open_path", { path: "/etc/hostname" }));
    facts.filename = await settle(internals.invoke("plugin:window-state|filename"));
    facts.cancel = await settle(internals.invoke("plugin:notification|cancel", {}));
    facts.noPrefix = await settle(internals.invoke("notify", {}));
    facts.nulName = await settle(internals.invoke("plugin:a\\u0000b"));
    facts.badOptions = await settle(internals.invoke("plugin:notification|notify", { options: { title: 5 } }));
    facts.notJson = await settle(internals.invoke("plugin:notification|notify", 12));
    try { window.__QUILLFEN_INTERNALS__ = { invoke: () => 1 }; } catch (e) { }
    try { delete window.__QUILLFEN_INTERNALS__; } catch (e) { }
    facts.kept = window.__QUILLFEN_INTERNALS__ === internals;
    facts.handlerVisible = typeof (window.webkit && window.webkit.messageHandlers &&
                                   window.webkit.messageHandlers.quillfen);
    qfReport("bridge", facts);
  }, 400);
</script>
</head><body><p>Bridge</p></body></html>"""

# Bad input from the page: forged and malformed events, oversized arguments and a flood of calls.
# The shell answers or drops each, and stays responsive.
FLOOD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Flood</title>""" + HELPERS + r"""
<script>
  setTimeout(async () => {
    const internals = window.__QUILLFEN_INTERNALS__;
    // Forged calls and answers; their ids are far from the page's own, which they would settle.
    for (const detail of [undefined, null, 42, {}, "", "\n", "not a call", "900001\nnot json\n{}", "900002\n5\n{}",
                          "x\n\"plugin:notification|notify\"\n{}", "900003\n\"plugin:notification|notify\"",
                          "99999999999999999999\n\"plugin:notification|notify\"\n{}",
                          "900004\n\"plugin:notification|notify\"\n{\"options\": ",
                          "900005\n\"plugin:opener|open_path\"\n{}"]) {
      document.dispatchEvent(new CustomEvent("quillfen:call", { detail: detail }));
      document.dispatchEvent(new CustomEvent("quillfen:reply", { detail: detail }));
    }
    document.dispatchEvent(new CustomEvent("quillfen:reply", { detail: "123456\n1true" }));
    const facts = {};
    facts.huge = await settle(internals.invoke("plugin:notification|notify",
                                               { options: { title: "x".repeat(6 * 1024 * 1024) } }));
    facts.bigRefused = await settle(internals.invoke("plugin:opener|open_path", { path: "y".repeat(3000000) }));
    facts.deep = await settle(internals.invoke("plugin:notification|notify",
                                               JSON.parse("[".repeat(5000) + "]".repeat(5000))));
    const started = performance.now();
    const burst = [];
    for (let i = 0; i < 3000; i++) {
      burst.push(settle(internals.invoke(i % 3 ? "plugin:notification|is_permission_granted"
                                                : "plugin:opener|open_path", { path: "/tmp" })));
    }
    const answers = await Promise.all(burst);
    facts.burstMs = performance.now() - started;
    facts.burstOk = answers.filter((a) => a.ok && a.value === true).length;
    facts.burstRefused = answers.filter((a) => !a.ok && a.error === "Command plugin:opener|open_path not allowed by ACL").length;
    facts.burstBusy = answers.filter((a) => !a.ok && a.error === "too many calls in flight").length;
    facts.after = await settle(internals.invoke("plugin:notification|notify",
                                                { options: { title: "still here", body: "before\u0000after" } }));
    qfReport("flood", facts);
  }, 100);
</script>
</head><body><p>Flood</p></body></html>"""

# A frame of the other origin, or a sandboxed one: every way towards the shell it can try.
FRAME_SCRIPT = """
<script>
  (async () => {
    const facts = { handler: typeof (window.webkit && window.webkit.messageHandlers &&
                                     window.webkit.messageHandlers.quillfen),
                    own: typeof window.__QUILLFEN_INTERNALS__ };
    try { facts.top = await settle(top.__QUILLFEN_INTERNALS__.invoke("plugin:notification|notify",
                                                                     { options: { title: "from frame via top" } })); }
    catch (error) { facts.top = "threw " + error.name; }
    try {
      top.document.dispatchEvent(new CustomEvent("quillfen:call", {
        detail: JSON.stringify([1, "plugin:notification|notify", '{"options":{"title":"from frame via event"}}']) }));
      facts.event = "dispatched";
    } catch (error) { facts.event = "threw " + error.name; }
    try {
      await window.webkit.messageHandlers.quillfen.postMessage({ command: "plugin:notification|notify",
        args: '{"options":{"title":"from frame direct"}}', page: top.location.href });
      facts.direct = "posted";
    } catch (error) { facts.direct = "threw " + error.name; }
    try { new Notification("from frame native"); facts.native = Notification.permission; }
    catch (error) { facts.native = "threw " + error.name; }
    try { facts.requested = await Notification.requestPermission(); } catch (error) { facts.requested = "threw"; }
    qfReport("frame", facts);
  })();
</script>"""

FRAME_PAGE = ("""<!doctype html><html><head><meta charset="utf-8"><title>Frame</title>""" + HELPERS
              + FRAME_SCRIPT + "</head><body>frame</body></html>")

OTHER_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Other</title>""" + HELPERS + """
<script>
  (async () => {
    const facts = { internals: typeof window.__QUILLFEN_INTERNALS__ };
    new Notification("from other origin", { body: "b" });
    facts.invoked = await settle(window.__QUILLFEN_INTERNALS__.invoke("plugin:notification|notify",
                                                                      { options: { title: "from other origin" } }));
    facts.requested = await settle(Notification.requestPermission());
    qfReport("other", facts);
  })();
</script>
</head><body>other</body></html>"""


class BridgeNotifications(E2ETest):
    def setUp(self):
        self.require_shell()

    def start_on(self, page: str):
        s = self.session()
        s.server.add_page("/", page)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        return s, shell

    def test_app_page_notifies_with_the_permission_life_and_the_acl_refusals(self):
        s, shell = self.start_on(APP_PAGE)
        first = s.server.wait_report("first", START, page="/")
        self.assertEqual(first["permission"], "default")
        self.assertFalse(first["listed"], "the internal object is not enumerable")
        facts = s.server.wait_report("bridge", START, page="/")
        self.assertEqual(facts["later"], "denied")
        self.assertEqual(facts["assigned"], "Readonly property")
        self.assertEqual(facts["afterAssign"], "denied")
        self.assertEqual(facts["constructed"], "object")
        self.assertTrue(facts["frozen"])
        self.assertEqual(facts["carried"], "Hi")
        self.assertEqual(facts["requested"], {"ok": True, "value": "granted"})
        self.assertEqual(facts["afterRequest"], "granted")
        self.assertEqual(facts["granted"], {"ok": True, "value": True})
        self.assertEqual(facts["openPath"],
                         {"ok": False, "error": "Command plugin:opener|open_path not allowed by ACL"})
        self.assertEqual(facts["filename"],
                         {"ok": False, "error": "Command plugin:window-state|filename not allowed by ACL"})
        self.assertEqual(facts["cancel"], {"ok": False, "error": "Command cancel not found"})
        self.assertEqual(facts["noPrefix"], {"ok": False, "error": "Command notify not allowed by ACL"})
        self.assertEqual(facts["nulName"], {"ok": False, "error": "Command plugin:a\x00b not allowed by ACL"},
                         "the refusal names the whole command, past a NUL in it")
        self.assertFalse(facts["badOptions"]["ok"])
        self.assertIn("invalid args `options` for command `notify`", facts["badOptions"]["error"])
        self.assertFalse(facts["notJson"]["ok"])
        self.assertIn("invalid args for command `notify`", facts["notJson"]["error"])
        self.assertTrue(facts["kept"], "the page cannot replace or delete the internal object")
        self.assertEqual(facts["handlerVisible"], "undefined", "the shell's handler is not in the page's world")

        toasts = s.wait_notifications(1, START)
        time.sleep(QUIET)
        toasts = s.notifications()
        self.assertEqual(len(toasts), 1, toasts)
        toast = toasts[0]
        self.assertEqual(toast["app_name"], "Quillfen")
        self.assertEqual(toast["summary"], "Hi")
        self.assertEqual(toast["body"], "there")
        self.assertEqual(toast["hints"].get("suppress-sound"), True)
        self.assertEqual(toast["hints"].get("desktop-entry"), "pro.quillfen.desktop")
        self.assertNotIn("sound-name", toast["hints"])
        self.assertTrue(shell.proc.running(), s.log_tail(shell.proc.name))

    def test_bad_input_is_answered_or_dropped_and_the_shell_stays(self):
        s, shell = self.start_on(FLOOD_PAGE)
        facts = s.server.wait_report("flood", 120, page="/")
        self.assertFalse(facts["huge"]["ok"])
        self.assertIn("the arguments are too large", facts["huge"]["error"])
        self.assertEqual(facts["bigRefused"],
                         {"ok": False, "error": "Command plugin:opener|open_path not allowed by ACL"})
        self.assertFalse(facts["deep"]["ok"])
        self.assertIn("nested too deeply", facts["deep"]["error"])
        # The burst is sent in one go: the first 1024 calls are in flight at once and answered,
        # each one after that is refused at once as excess. Every call gets an answer.
        self.assertEqual(facts["burstOk"] + facts["burstRefused"], 1024)
        self.assertEqual(facts["burstBusy"], 3000 - 1024)
        self.assertEqual(facts["after"], {"ok": True, "value": None})
        toasts = s.wait_notifications(1, START)
        self.assertEqual([t["summary"] for t in toasts], ["still here"])
        # The bus carries no NUL: it arrives replaced where it was, and the text is whole.
        self.assertEqual(toasts[0]["body"], "before\ufffdafter")
        self.assertTrue(shell.proc.running(), s.log_tail(shell.proc.name))

    def test_without_a_notification_server_the_toast_is_dropped_quietly(self):
        s = self.session()
        s.server.add_page("/", """<!doctype html><meta charset="utf-8">""" + HELPERS + """<script>
          setTimeout(async () => {
            new Notification("nobody listens");
            const answer = await settle(window.__QUILLFEN_INTERNALS__.invoke("plugin:notification|notify",
                                                                             { options: { title: "t" } }));
            qfReport("unheard", { answer: answer });
          }, 100);</script>""")
        # A second session bus that no notification server has joined, and nothing is activated on.
        shell = s.start_shell(env={"DBUS_SESSION_BUS_ADDRESS": s.start_bare_bus("bare-bus")})
        shell.wait_window("Quillfen", START)
        facts = s.server.wait_report("unheard", START, page="/")
        self.assertEqual(facts["answer"], {"ok": True, "value": None})
        time.sleep(QUIET)
        self.assertTrue(shell.proc.running(), s.log_tail(shell.proc.name))
        self.assertEqual(s.notifications(), [])

    def test_exit_never_waits_for_a_notification_server_that_does_not_answer(self):
        s = self.session(notifications_answer=False)
        s.server.add_page("/", """<!doctype html><meta charset="utf-8">""" + HELPERS + """<script>
          setTimeout(async () => {
            const sent = [];
            for (let i = 0; i < 40; i++)
              sent.push(settle(window.__QUILLFEN_INTERNALS__.invoke("plugin:notification|notify",
                                                                    { options: { title: "t" + i } })));
            qfReport("queued", { answers: await Promise.all(sent) });
          }, 100);</script>""")
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        facts = s.server.wait_report("queued", START, page="/")
        self.assertEqual(facts["answers"], [{"ok": True, "value": None}] * 40)
        # The shell is waiting on the server's first answer, the other toasts queued behind it.
        wait_until(lambda: s.notifications(), START, 0.05, "a call at the notification server")

        started = time.monotonic()
        shell.close_window()
        status = shell.wait_exit(120)
        elapsed = time.monotonic() - started
        self.assertEqual(status, 0, s.log_tail(shell.proc.name))
        self.assertLess(elapsed, PROFILE_FLUSH + EXIT_BEYOND_FLUSH,
                        "exit waited for the notification server")

    def test_frames_and_pages_of_another_origin_show_nothing(self):
        # A second origin: the app host on another port (trusted like the app, granted nothing).
        other = FixtureServer(self.config.fixture, self.config.port + 1, self.config.cert, self.config.key)
        self.addCleanup(other.close)
        other.add_page("/frame.html", FRAME_PAGE)
        other.add_page("/other.html", OTHER_PAGE)
        # Once the frames have reported, the test lets the app page send the main window itself
        # to the other origin.
        app = ("""<!doctype html><html><head><meta charset="utf-8"><title>Frames</title>""" + HELPERS
               + "<script>setInterval(async () => { const go = await fetch('/go').then((r) => r.text());"
               + f" if (go === 'yes') location.href = '{other.origin}/other.html'; }}, 200);</script>"
               + "</head><body>"
               + f'<iframe src="{other.origin}/frame.html"></iframe>'
               + '<iframe sandbox="allow-scripts" src="/sandboxed.html"></iframe>'
               + '<iframe sandbox="allow-scripts" srcdoc="' + FRAME_PAGE.replace('"', "&quot;") + '"></iframe>'
               + "</body></html>")
        s = self.session()
        s.server.add_page("/", app)
        s.server.add_page("/go", "no", "text/plain")
        s.server.add_page("/sandboxed.html", FRAME_PAGE)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        cross = other.wait_report("frame", START, page="/frame.html")
        sandboxed = s.server.wait_report("frame", START, page="/sandboxed.html")
        for name, facts in (("cross-origin frame", cross), ("sandboxed frame", sandboxed)):
            self.assertEqual(facts["handler"], "undefined", name)
            self.assertEqual(facts["own"], "undefined", name)
            self.assertEqual(facts["top"], "threw SecurityError", name)
            self.assertEqual(facts["event"], "threw SecurityError", name)
            self.assertEqual(facts["direct"], "threw TypeError", name)
            self.assertNotEqual(facts["requested"], "granted", name)

        s.server.add_page("/go", "yes", "text/plain")
        facts = other.wait_report("other", START, page="/other.html")
        self.assertEqual(facts["internals"], "object")
        self.assertEqual(facts["invoked"],
                         {"ok": False, "error": "Command plugin:notification|notify not allowed by ACL"})
        self.assertEqual(facts["requested"],
                         {"ok": False, "error": "Command plugin:notification|request_permission not allowed by ACL"})
        time.sleep(QUIET)
        self.assertEqual(s.notifications(), [])
        self.assertTrue(shell.proc.running(), s.log_tail(shell.proc.name))


if __name__ == "__main__":
    unittest.main()

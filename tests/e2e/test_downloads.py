"""Downloads in the real window: a file sent as an attachment, a link with a download attribute and
a blob the app made each land in the user's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs,
created when missing) under a safe name, never over an existing file; a notice reaches the
notification server, and clicking it shows the file in the file manager and opens nothing. A
download cut short, or one too large for the disk, leaves no file and says it failed; clicking a
notification brings the minimized window back to the front. A download that runs longer than a
second shows its progress in one notification that updates in place and offers Cancel, which stops
it and leaves no file; the notice at its end takes that notification's place."""

import threading
import time
import unittest
import urllib.parse

from harness import E2ETest, Response, display, wait_until

START = 30.0   # a cold start of the shell and its web processes on a loaded machine
NOTICE = 30.0  # a download, its rename and the notice on a loaded machine

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>Downloads</title>
<script src="/report.js"></script>
<script>
  const blob = (text) => URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
  const save = (href, name) => {
    const a = document.createElement("a");
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  const steps = {
    attachment: () => { location.href = "/files/report"; },
    linked: () => save("/files/notes", "notes.txt"),
    made: () => save(blob("made by the app"), "made.txt"),
    parent: () => save(blob("p"), "../../x"),
    hidden: () => save(blob("h"), ".bashrc"),
    controls: () => save(blob("c"), "a\u0001b\u202ec\u0007.txt"),
    long: () => { location.href = "/files/long"; },
    cut: () => { location.href = "/files/cut"; },
    slow: () => { location.href = "/files/slow"; },
    vast: () => { location.href = "/files/vast"; },
    notify: () => new Notification("Hello"),
  };
  // A navigation that becomes a download cancels the page's pending requests: the step is asked
  // for again by its number, so none is lost.
  (async () => {
    for (let n = 0;;) {
      let step;
      try {
        step = await (await fetch("/next?n=" + n)).text();
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        continue;
      }
      if (step === "wait")
        continue;
      n += 1;
      if (steps[step]) {
        steps[step]();
        qfReport("step", { step, n });
      }
    }
  })();
</script></head><body><p>Downloads</p></body></html>"""

LONG_NAME = "n" * 10000 + ".txt"


def attachment(name, body, headers=None):
    return lambda _request: Response(200, body, "application/octet-stream", {
        "Content-Disposition": f'attachment; filename="{name}"', **(headers or {})})


def trickled(name, pieces, size, pause):
    """An attachment whose body comes in `pieces` pieces of `size` bytes, `pause` seconds apart."""
    def body():
        for _ in range(pieces):
            time.sleep(pause)
            yield b"q" * size
    return lambda _request: Response(200, body(), "application/octet-stream", {
        "Content-Disposition": f'attachment; filename="{name}"', "Content-Length": str(pieces * size)})


class Steps:
    """The page asks /next?n=<number> for its steps in order; the test hands them out one at a
    time. A step is answered for as long as the page asks for it."""

    def __init__(self, server):
        self._steps = []
        self._changed = threading.Condition()
        server.add_route("/next", self._next)

    def _next(self, request):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(request.path).query)
        number = int(query.get("n", ["0"])[0])
        with self._changed:
            self._changed.wait_for(lambda: len(self._steps) > number, timeout=20)
            step = self._steps[number] if len(self._steps) > number else "wait"
        return Response(200, step, "text/plain")

    def run(self, step):
        with self._changed:
            self._steps.append(step)
            self._changed.notify_all()


class Downloads(E2ETest):
    def setUp(self):
        self.require_shell()

    def start(self, **kwargs):
        s = self.session(**kwargs)
        # A download folder of the user's choosing that does not exist yet.
        (s.config_home / "user-dirs.dirs").write_text(
            '# xdg-user-dirs\nXDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        s.server.add_page("/", PAGE)
        s.server.add_route("/files/report", attachment("report.pdf", b"%PDF-1.4 quillfen"))
        s.server.add_route("/files/notes", lambda _r: Response(200, b"notes", "text/plain"))
        s.server.add_route("/files/long", attachment(LONG_NAME, b"long"))
        steps = Steps(s.server)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_report("load", START, page="/")
        return s, shell, steps, s.home / "Fetched"

    def notice_after(self, s, steps, step):
        """Runs one step and returns the notification it brings."""
        before = len(s.notifications())
        steps.run(step)
        return s.wait_notifications(before + 1, NOTICE)[before]

    def files(self, folder):
        return sorted(p.name for p in folder.iterdir()) if folder.exists() else []

    def test_each_kind_lands_under_a_safe_name_and_never_replaces_a_file(self):
        s, _shell, steps, folder = self.start(file_manager=True)
        self.assertFalse(folder.exists())

        expected = {"attachment": ("report.pdf", b"%PDF-1.4 quillfen"),
                    "linked": ("notes.txt", b"notes"),
                    "made": ("made.txt", b"made by the app")}
        for step, (name, content) in expected.items():
            notice = self.notice_after(s, steps, step)
            self.assertEqual((notice["summary"], notice["body"]), ("Download finished", name))
            self.assertEqual((folder / name).read_bytes(), content, step)
        report_notice = s.notifications()[0]
        self.assertEqual(report_notice["app_name"], "Quillfen")
        self.assertEqual(report_notice["actions"][0], "default", "a click is offered")

        # The same name again: a numbered name, the first file untouched.
        notice = self.notice_after(s, steps, "linked")
        self.assertEqual(notice["body"], "notes (1).txt")
        self.assertEqual((folder / "notes.txt").read_bytes(), b"notes")
        self.assertEqual((folder / "notes (1).txt").read_bytes(), b"notes")

        # Hostile names from the page: one plain, visible file in the download folder each.
        for step, content in (("parent", b"p"), ("hidden", b"h"), ("controls", b"c")):
            before = set(self.files(folder))
            notice = self.notice_after(s, steps, step)
            added = set(self.files(folder)) - before
            self.assertEqual(len(added), 1, f"{step}: {added}")
            name = added.pop()
            self.assertEqual(notice["body"], name)
            self.assertEqual((folder / name).read_bytes(), content)
            self.assertFalse(name.startswith("."), name)
            self.assertNotIn("/", name)
            self.assertFalse(any(ord(c) < 0x20 or c == "\u202e" for c in name), repr(name))
        self.assertFalse((s.home / ".bashrc").exists())
        self.assertFalse((s.home / "x").exists() or (s.root / "x").exists())

        # A name of 10,000 characters from the server: cut, its extension kept.
        notice = self.notice_after(s, steps, "long")
        self.assertLessEqual(len(notice["body"].encode()), 200)
        self.assertTrue(notice["body"].endswith(".txt"), notice["body"])
        self.assertEqual((folder / notice["body"]).read_bytes(), b"long")

        # Nothing half-written stays behind, under a hidden name or any other.
        self.assertEqual([n for n in self.files(folder) if n.startswith(".")], [])

        # A click on the first notice shows the file in the file manager; nothing is opened.
        s.invoke_notification_action(report_notice["id"])
        calls = wait_until(lambda: s.file_manager_calls(), NOTICE, 0.1, "the file manager")
        self.assertEqual(calls[0]["method"], "ShowItems")
        self.assertEqual(calls[0]["uris"], [(folder / "report.pdf").as_uri()])
        self.assertEqual(s.opened(), [])

    def progress_notices(self, s):
        return [n for n in s.notifications() if n["summary"] == "Downloading"]

    def wait_progress(self, s, count):
        return wait_until(lambda: len(self.progress_notices(s)) >= count and self.progress_notices(s),
                          NOTICE, 0.05, f"{count} progress notice(s)")

    def assert_one_notification_that_grows(self, notices):
        first = notices[0]
        self.assertEqual(first["replaces_id"], 0)
        for later in notices[1:]:
            self.assertEqual((later["replaces_id"], later["id"]), (first["id"], first["id"]),
                             "every update replaces the first notification")
        values = [n["hints"]["value"] for n in notices]
        self.assertEqual(values, sorted(values))
        self.assertLess(values[0], values[-1], "the progress grows")
        self.assertLessEqual(values[-1], 100)
        self.assertEqual(first["body"], "slow.bin")
        self.assertIn("cancel", first["actions"])
        self.assertEqual(first["actions"][first["actions"].index("cancel") + 1], "Cancel")
        return first["id"]

    def test_a_slow_download_shows_its_progress_in_place_and_cancel_removes_it(self):
        s, shell, steps, folder = self.start()
        # 40 pieces of 64 KiB, a tenth of a second apart: about four seconds.
        s.server.add_route("/files/slow", trickled("slow.bin", 40, 65536, 0.1))
        steps.run("slow")
        notices = self.wait_progress(s, 3)
        nid = self.assert_one_notification_that_grows(notices)
        self.assertTrue(self.files(folder), "the partial file is there while it runs")

        s.invoke_notification_action(nid, "cancel")
        wait_until(lambda: self.files(folder) == [], NOTICE, 0.1, "the partial file to go")
        time.sleep(5)  # past the time the whole download would have taken
        self.assertEqual(self.files(folder), [])
        self.assertEqual([n for n in s.notifications() if n["summary"] != "Downloading"], [],
                         "a cancelled download is not reported as failed")
        self.assertTrue(shell.proc.running())

    def test_a_slow_download_that_ends_gets_its_notice_in_place_of_the_progress(self):
        s, shell, steps, folder = self.start()
        # About two seconds.
        s.server.add_route("/files/slow", trickled("slow.bin", 20, 16384, 0.1))
        steps.run("slow")
        notice = wait_until(lambda: [n for n in s.notifications() if n["summary"] == "Download finished"],
                            NOTICE, 0.1, "the finished notice")[0]
        nid = self.assert_one_notification_that_grows(self.progress_notices(s))
        self.assertEqual((notice["replaces_id"], notice["body"]), (nid, "slow.bin"))
        self.assertEqual(self.files(folder), ["slow.bin"])
        self.assertEqual((folder / "slow.bin").stat().st_size, 20 * 16384)

    def test_a_download_cut_short_or_too_large_fails_and_the_shell_stays_usable(self):
        s, shell, steps, folder = self.start()
        ten_gb = str(10 * 2**30)
        s.server.add_route("/files/cut", attachment("cut.iso", b"x" * 65536, {"Content-Length": ten_gb}))
        s.server.add_route("/files/vast", attachment("vast.iso", b"x" * 1024,
                                                     {"Content-Length": str(2**62)}))
        for step, name in (("cut", "cut.iso"), ("vast", "vast.iso")):
            notice = self.notice_after(s, steps, step)
            self.assertEqual((notice["summary"], notice["body"]), ("Download failed", name))
        self.assertEqual(self.files(folder), [])

        # A download folder that cannot be made (a file stands in its way): the download fails
        # with its notice, and nothing is written anywhere else.
        (s.home / "blocker").write_text("")
        (s.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/blocker/sub"\n')
        notice = self.notice_after(s, steps, "linked")
        self.assertEqual((notice["summary"], notice["body"]), ("Download failed", "notes.txt"))
        self.assertFalse((s.home / "Downloads").exists())

        # The page still runs and reaches the shell; a click on its notification brings the
        # minimized window back to the front.
        display.x_command(s.env, "xdotool", "windowminimize", "--sync", str(shell.window))
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in shell.states(), 10, 0.1, "the minimized window")
        notice = self.notice_after(s, steps, "notify")
        self.assertEqual(notice["summary"], "Hello")
        s.invoke_notification_action(notice["id"])
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in shell.states(), NOTICE, 0.1,
                   "the window to come back")
        wait_until(lambda: display.x_command(s.env, "xdotool", "getactivewindow",
                                             check=False).strip() == str(shell.window),
                   NOTICE, 0.1, "the window to take the focus")


if __name__ == "__main__":
    unittest.main()

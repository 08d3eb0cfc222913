"""Permission requests in the real window, with the engine's fake capture devices of the test build:
the app's getUserMedia puts one dialog modal to the window; Allow and Block are each remembered in
the profile's permissions file across a restart; frames (of another origin, delegated with
allow="microphone" or not, and of the app's own origin) are refused without a dialog; a thousand
requests in a row make one dialog, all of them take its answer, and the page goes on; a corrupt or
hostile permissions file is ignored and the user is asked again.

The dialog is found by its title (the question) among the shell's windows and answered with the
keyboard, as a user would: Alt+A allows, Alt+B blocks."""

import json
import time
import unittest

from harness import E2ETest, FixtureServer, wait_until
from harness import display

START = 30.0   # a cold start of the shell and its web processes on a loaded machine
ANSWER = 20.0  # a dialog's answer reaching the page
QUIET = 3.0    # how long "no dialog appears" is watched for
MIC_QUESTION = "^Quillfen wants to use your microphone$"
ANY_QUESTION = "^Quillfen wants to "

ASK = """
<script src="/report.js"></script>
<script>
  // What navigator.permissions says before the request, then the request's outcome.
  window.askMicrophone = async (kind) => {
    const before = await navigator.permissions.query({ name: "microphone" }).then(
      (status) => status.state, (error) => error.name);
    return navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (stream) => qfReport(kind, { before: before, ok: true, tracks: stream.getAudioTracks().length }),
      (error) => qfReport(kind, { before: before, ok: false, error: error.name }));
  };
</script>
"""

APP_PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Ask</title>" + ASK
            + "<script>askMicrophone('media');</script></head><body>app</body></html>")

FRAME_PAGE = ("<!doctype html><html><head><meta charset='utf-8'>" + ASK
              + "<script>askMicrophone('frame');</script></head><body>frame</body></html>")

FLOOD_PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Flood</title>" + ASK + """
<script>
  const results = {};
  let settled = 0;
  const count = 1000;
  for (let i = 0; i < count; ++i) {
    navigator.mediaDevices.getUserMedia({ audio: true })
      .then(() => "allowed", (error) => error.name)
      .then((result) => {
        results[result] = (results[result] || 0) + 1;
        if (++settled === count) qfReport("flood", { results: results });
      });
  }
  qfReport("asked", {});
</script></head><body>flood</body></html>""")


class Permissions(E2ETest):
    def setUp(self):
        self.require_shell()

    # Helpers -----------------------------------------------------------------------------------

    def start(self, s, name="shell"):
        shell = s.start_shell(name=name)
        shell.wait_window("Quillfen", START)
        return shell

    def dialogs(self, s, shell, title=ANY_QUESTION):
        return display.find_windows(s.env, title, shell.pid)

    def wait_dialog(self, s, shell, title=MIC_QUESTION):
        found = wait_until(lambda: self.dialogs(s, shell, title), START, 0.1, f"a dialog {title}")
        self.assertEqual(len(found), 1, "one dialog at a time")
        return found[0]

    def answer(self, s, dialog, key):
        display.x_command(s.env, "xdotool", "windowactivate", "--sync", str(dialog), "key", "--clearmodifiers", key)

    def close(self, s, shell):
        shell.close_window()
        self.assertEqual(shell.wait_exit(30), 0, s.log_tail(shell.proc.name))

    def remembered(self, s):
        path = s.profile_dir / "permissions.json"
        self.assertTrue(path.is_file(), f"no {path}")
        return json.loads(path.read_text())["origins"].get(s.server.origin, {})

    # Tests -------------------------------------------------------------------------------------

    def test_allow_and_block_are_asked_once_and_remembered_across_a_restart(self):
        for key, answer, want in (("alt+a", "allow", {"ok": True, "tracks": 1}),
                                  ("alt+b", "block", {"ok": False, "error": "NotAllowedError"})):
            with self.subTest(answer=answer):
                # One session at a time: each holds the fixture's port until it is closed.
                with self.session(name=f"{self.id().split('.')[-1]}-{answer}") as s:
                    self.ask_remember_and_restart(s, key, answer, want)

    def ask_remember_and_restart(self, s, key, answer, want):
        s.server.add_page("/", APP_PAGE)
        shell = self.start(s)
        dialog = self.wait_dialog(s, shell)
        self.answer(s, dialog, key)
        media = s.server.wait_report("media", ANSWER, page="/")
        self.assertEqual({k: media[k] for k in want}, want)
        self.assertEqual(media["before"], "prompt")
        self.assertEqual(self.remembered(s), {"microphone": answer})
        self.close(s, shell)

        # The next start answers from the file: the page's request settles without a
        # dialog (one would hold it until answered).
        since = time.monotonic()
        shell = self.start(s, "again")
        media = s.server.wait_report("media", START, page="/", since=since)
        self.assertEqual({k: media[k] for k in want}, want)
        if answer == "allow":
            # The engine shows a remembered refusal as "prompt", so that pages cannot tell it
            # from a question not yet asked; an allowance it shows as such.
            self.assertEqual(media["before"], "granted")
        self.assertEqual(self.dialogs(s, shell), [])
        self.close(s, shell)

    def test_frames_are_refused_without_a_dialog(self):
        other = FixtureServer(self.config.fixture, self.config.port + 1, self.config.cert, self.config.key)
        self.addCleanup(other.close)
        other.add_page("/frame.html", FRAME_PAGE)
        s = self.session()
        s.server.add_page("/same.html", FRAME_PAGE)
        s.server.add_page("/", "<!doctype html><html><head><meta charset='utf-8'><title>Frames</title>"
                          "</head><body>"
                          f"<iframe allow='microphone' src='{other.origin}/frame.html?delegated'></iframe>"
                          f"<iframe src='{other.origin}/frame.html?plain'></iframe>"
                          "<iframe allow='microphone' src='/same.html'></iframe>"
                          "</body></html>")
        shell = self.start(s)
        wait_until(lambda: len(other.reports("frame")) >= 2, START, 0.1, "both cross-origin frames")
        reports = other.reports("frame") + [s.server.wait_report("frame", START, page="/same.html")]
        for facts in reports:
            self.assertEqual((facts["ok"], facts["error"]), (False, "NotAllowedError"), facts["href"])
        time.sleep(QUIET)
        self.assertEqual(self.dialogs(s, shell), [])
        self.assertFalse((s.profile_dir / "permissions.json").exists(), "a refusal is not an answer")

    def test_a_thousand_requests_make_one_dialog_and_all_take_its_answer(self):
        s = self.session()
        s.server.add_page("/", FLOOD_PAGE)
        shell = self.start(s)
        s.server.wait_report("asked", START, page="/")
        dialog = self.wait_dialog(s, shell)
        deadline = time.monotonic() + QUIET
        while time.monotonic() < deadline:
            self.assertLessEqual(len(self.dialogs(s, shell)), 1, "dialogs piled up")
            time.sleep(0.2)
        self.answer(s, dialog, "alt+b")
        flood = s.server.wait_report("flood", START, page="/")
        self.assertEqual(flood["results"], {"NotAllowedError": 1000})
        self.assertEqual(self.dialogs(s, shell), [])
        # The shell still answers its window manager and closes normally.
        self.assertEqual(shell.title(), "Quillfen")
        self.close(s, shell)

    def test_a_corrupt_or_hostile_permissions_file_is_ignored_and_the_user_asked_again(self):
        cases = {
            "garbage": b"\x00\xff{{{not json",
            "grants_both_at_once": None,  # filled in below: a kind the shell never writes
            "deeply_nested": b"[" * 100000,
        }
        for name, text in cases.items():
            with self.subTest(case=name):
                with self.session(name=f"{self.id().split('.')[-1]}-{name}") as s:
                    self.ask_again_over(s, text)

    def ask_again_over(self, s, text):
        if text is None:
            text = json.dumps({"version": 1, "origins": {
                s.server.origin: {"microphone-and-camera": "allow", "microphone": "allow"}}}).encode()
        s.profile_dir.mkdir(parents=True, exist_ok=True)
        (s.profile_dir / "permissions.json").write_bytes(text)
        s.server.add_page("/", APP_PAGE)
        shell = self.start(s)
        dialog = self.wait_dialog(s, shell)
        self.answer(s, dialog, "alt+a")
        media = s.server.wait_report("media", ANSWER, page="/")
        self.assertTrue(media["ok"], media)
        self.assertEqual(self.remembered(s), {"microphone": "allow"})
        self.close(s, shell)


if __name__ == "__main__":
    unittest.main()

"""Uploads and printing in the real window: a click on <input type=file> opens the desktop's file
chooser through the desktop portal (a stand-in on the private bus answers it), single and
multiple, with the input's accept filters, and the chosen files reach the page; window.print()
opens the print dialog, and cancelling it returns to the page, which goes on running."""

import unittest

from harness import E2ETest, display, wait_until

START = 30.0
CHOOSER = 30.0

UPLOAD_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>Uploads</title>
<script src="/report.js"></script>
<style>
  input { position: fixed; inset: 0; width: 100vw; height: 100vh; opacity: 0.01; }
  #many { display: none; }
</style></head><body>
<input id="one" type="file" accept=".txt,image/png">
<input id="many" type="file" multiple>
<script>
  for (const input of document.querySelectorAll("input")) {
    input.addEventListener("change", async () => {
      const files = [];
      for (const file of input.files)
        files.push({ name: file.name, text: await file.text() });
      qfReport("files", { input: input.id, files });
      // The next click goes to the multiple input.
      document.getElementById("one").style.display = "none";
      document.getElementById("many").style.display = "block";
    });
  }
</script></body></html>"""

PRINT_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>Printable</title>
<script src="/report.js"></script></head><body><p>Printable</p>
<script>
  window.addEventListener("load", () => setTimeout(() => {
    qfReport("before");
    window.print();
    qfReport("after");
  }, 0));
</script></body></html>"""


class FileChooser(E2ETest):
    def setUp(self):
        self.require_shell()

    def click_page(self, s, shell):
        # The splash stays over the page until the app has painted, which can be after its load
        # event: a click that lands on the splash opens nothing and is made again.
        x, y, w, h = shell.geometry()
        asked = len(s.portal_calls())

        def click_opens_chooser():
            display.x_command(s.env, "xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
                              "click", "1")
            try:
                return wait_until(lambda: len(s.portal_calls()) > asked, 3.0, 0.1, "the chooser")
            except TimeoutError:
                return False

        wait_until(click_opens_chooser, CHOOSER, 0.0, "a click that opens the chooser")

    def test_the_portal_chooser_hands_the_chosen_files_to_the_page(self):
        s = self.session(portal=True)
        folder = s.root / "upload"
        folder.mkdir()
        (folder / "hello.txt").write_text("hello from disk")
        (folder / "second.txt").write_text("second")
        s.server.add_page("/", UPLOAD_PAGE)
        shell = s.start_shell(env={"GTK_USE_PORTAL": "1"})
        shell.wait_window("Quillfen", START)
        s.server.wait_report("load", START, page="/")

        s.answer_file_chooser([folder / "hello.txt"])
        self.click_page(s, shell)
        report = s.server.wait_report("files", CHOOSER)
        self.assertEqual(report["input"], "one")
        self.assertEqual(report["files"], [{"name": "hello.txt", "text": "hello from disk"}])
        call = s.portal_calls()[0]
        self.assertEqual(call["method"], "OpenFile")
        self.assertFalse(call["options"].get("multiple", False))
        # The input's MIME type reaches the chooser as its filter.
        filters = call["options"].get("filters", []) + [call["options"].get("current_filter")]
        patterns = [rule for chosen in filters if chosen for rule in chosen[1]]
        self.assertIn([1, "image/png"], patterns, call["options"])
        self.assertTrue(call["parent_window"].startswith("x11:"), "modal to the shell's window")

        since = report["t"]
        s.answer_file_chooser([folder / "hello.txt", folder / "second.txt"])
        self.click_page(s, shell)
        report = s.server.wait_report("files", CHOOSER, since=since + 1e-6)
        self.assertEqual(report["input"], "many")
        self.assertEqual(sorted(f["name"] for f in report["files"]), ["hello.txt", "second.txt"])
        self.assertTrue(s.portal_calls()[1]["options"].get("multiple"))

    def test_cancelling_the_print_dialog_returns_to_the_page(self):
        s = self.session()
        s.server.add_page("/", PRINT_PAGE)
        shell = s.start_shell()
        shell.wait_window("Quillfen", START)
        s.server.wait_report("before", START, page="/")
        dialog = wait_until(lambda: [w for w in display.find_windows(s.env, "^Print$")
                                     if w != shell.window], START, 0.2, "the print dialog")[0]
        display.x_command(s.env, "xdotool", "windowactivate", "--sync", str(dialog), "key", "Escape")
        s.server.wait_report("after", CHOOSER, page="/")
        wait_until(lambda: dialog not in display.find_windows(s.env, "^Print$"), CHOOSER, 0.2,
                   "the dialog to close")
        self.assertEqual(display.find_windows(s.env, "^Quillfen$"), [shell.window])


if __name__ == "__main__":
    unittest.main()

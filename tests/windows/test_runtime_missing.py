"""The Windows shell under Wine, which has no WebView2 runtime: the missing-runtime dialog, a later
start's hand-off while the dialog is up, and the fatal stop once the dialog is closed.

Runs inside scripts/test-windows.sh (Wine prefix and display in the environment); QF_WIN_SHELL
names quillfen.exe and QF_WIN_PROBE the dialog probe.
"""
import os
import subprocess
import time
import unittest

SHELL = os.environ["QF_WIN_SHELL"]
PROBE = os.environ["QF_WIN_PROBE"]

EXPECTED_TEXT = [
    "Could not find the WebView2 Runtime.",
    "",
    "Make sure it is installed or download it from "
    '<a href="https://developer.microsoft.com/en-us/microsoft-edge/webview2/">'
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2/</a>",
    "",
    "You may have it installed on another user account, but it is not available for this one.",
    "",
]


def probe(*args, timeout=90):
    return subprocess.run(["wine", PROBE, *args], capture_output=True, timeout=timeout)


def dialog_children(output):
    """[(class, text)] from the probe's lines: class, tab, text with \\, \\r and \\n escaped."""
    children = []
    for line in output.splitlines():
        cls, _, escaped = line.partition("\t")
        text, i = "", 0
        while i < len(escaped):
            if escaped[i] == "\\" and i + 1 < len(escaped):
                text += {"n": "\n", "r": "\r"}.get(escaped[i + 1], escaped[i + 1])
                i += 2
            else:
                text += escaped[i]
                i += 1
        children.append((cls, text))
    return children


class RuntimeMissing(unittest.TestCase):
    def test_dialog_then_handoff_then_fatal_stop(self):
        first = subprocess.Popen(["wine", SHELL], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            shown = probe("text", "Error", "90")
            self.assertEqual(shown.returncode, 0, "no dialog titled Error appeared")
            children = dialog_children(shown.stdout.decode("utf-8"))
            texts = [text for _, text in children]
            self.assertIn("\n".join(EXPECTED_TEXT), texts)
            self.assertIn("OK", texts)

            # A later start hands over to the first, whose main thread is in the dialog, and ends.
            started = time.monotonic()
            second = subprocess.run(["wine", SHELL, "quillfen://cb?token=x"], capture_output=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
            print(f"hand-off under Wine took {time.monotonic() - started:.2f} s")
            self.assertIsNone(first.poll(), "the first process ended on the hand-off")

            self.assertEqual(probe("ok", "Error", "10").returncode, 0)
            _, stderr = first.communicate(timeout=60)
            self.assertNotEqual(first.returncode, 0)
            self.assertIn("Failed to setup app: the WebView2 Runtime is not installed", stderr.decode(errors="replace"))
            self.assertEqual(probe("gone", "Error", "10").returncode, 0, "a dialog of the shell remains")
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()


if __name__ == "__main__":
    unittest.main()

"""The Windows shell under Wine, which has no WebView2 runtime: the missing-runtime dialog, a later
start's hand-off while the dialog is up, and the fatal stop once the dialog is closed.

Runs inside scripts/test-windows.sh (Wine prefix and display in the environment); QF_WIN_SHELL
names quillfen.exe and QF_WIN_PROBE the dialog probe.
"""
import os
import subprocess
import tempfile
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


def run_wine(args, timeout):
    """Runs a Windows program to its end and returns (status, stdout, stderr) as text.

    Output goes through files, never pipes: the `wine` that finds no Wine server starts one, and
    the server with its service processes inherits and keeps the descriptors, so waiting for a
    pipe's end would wait for the server.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(["wine", *args], stdout=out, stderr=err, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode("utf-8", errors="replace"), err.read().decode(errors="replace")


def probe(*args, timeout=90):
    return run_wine([PROBE, *args], timeout)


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


def ok_ends_in_the_fatal_stop(test, first, first_stderr):
    """Presses the dialog's OK; the first process then ends with the set-up's fatal stop."""
    test.assertEqual(probe("ok", "Error", "10")[0], 0)
    test.assertNotEqual(first.wait(timeout=60), 0)
    first_stderr.seek(0)
    test.assertIn(
        "Failed to setup app: the WebView2 Runtime is not installed",
        first_stderr.read().decode(errors="replace"),
    )


class RuntimeMissing(unittest.TestCase):
    def test_dialog_then_handoff_then_fatal_stop(self):
        first_stderr = tempfile.TemporaryFile()
        self.addCleanup(first_stderr.close)
        first = subprocess.Popen(["wine", SHELL], stdout=subprocess.DEVNULL, stderr=first_stderr)
        try:
            status, shown, _ = probe("text", "Error", "90")
            self.assertEqual(status, 0, "no dialog titled Error appeared")
            children = dialog_children(shown)
            texts = [text for _, text in children]
            self.assertIn("\n".join(EXPECTED_TEXT), texts)
            self.assertIn("OK", texts)

            # A later start hands over to the first, whose main thread is in the dialog, and ends.
            started = time.monotonic()
            status, _, stderr = run_wine([SHELL, "quillfen://cb?token=x"], 60)
            self.assertEqual(status, 0, stderr)
            print(f"hand-off under Wine took {time.monotonic() - started:.2f} s")
            self.assertIsNone(first.poll(), "the first process ended on the hand-off")

            ok_ends_in_the_fatal_stop(self, first, first_stderr)
            self.assertEqual(probe("gone", "Error", "10")[0], 0, "a dialog of the shell remains")
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()


USER_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"


class MissingFolders(unittest.TestCase):
    """The user's folders gone or unreadable: the state file and the data folder cannot be found,
    and start-up goes on to the runtime check as before. Changes the prefix's registry, so it runs
    alone (RUN_SERIAL)."""

    def set_folder(self, name, kind, value):
        status, _, err = run_wine(["reg", "add", USER_FOLDERS, "/v", name, "/t", kind, "/d", value, "/f"], 60)
        self.assertEqual(status, 0, err)

    def start_and_dismiss(self):
        first_stderr = tempfile.TemporaryFile()
        self.addCleanup(first_stderr.close)
        first = subprocess.Popen(["wine", SHELL], stdout=subprocess.DEVNULL, stderr=first_stderr)
        try:
            self.assertEqual(probe("text", "Error", "90")[0], 0, "no dialog titled Error appeared")
            ok_ends_in_the_fatal_stop(self, first, first_stderr)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()

    def test_missing_or_mistyped_user_folders_change_nothing_before_the_runtime_check(self):
        defaults = {"AppData": r"%USERPROFILE%\AppData\Roaming", "Local AppData": r"%USERPROFILE%\AppData\Local"}
        for name, value in defaults.items():
            self.addCleanup(self.set_folder, name, "REG_EXPAND_SZ", value)
        for kind, value in [("REG_EXPAND_SZ", r"C:\qf-missing\folder"), ("REG_DWORD", "1542")]:
            with self.subTest(kind=kind):
                for name in defaults:
                    self.set_folder(name, kind, value)
                self.start_and_dismiss()


if __name__ == "__main__":
    unittest.main()

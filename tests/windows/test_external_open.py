"""The Windows shell's external opener under Wine: ShellExecuteExW on an address reaches the user's
browser, here a recording one set as Wine's browser in the prefix's registry
(HKCU\\Software\\Wine\\WineBrowser, value "Browsers", which Wine's winebrowser runs with the address
as the last argument).

Runs inside scripts/test-windows.sh (Wine prefix and display in the environment); QF_WIN_OPEN_PROBE
names the helper that opens one target through the shell's opener.
"""
import os
import pathlib
import subprocess
import tempfile
import time
import unittest

OPEN_PROBE = os.environ["QF_WIN_OPEN_PROBE"]
BROWSER_KEY = r"HKCU\Software\Wine\WineBrowser"


def wine(*args, timeout=60):
    # Output through files: a Wine server started by this `wine` would hold a pipe open.
    with tempfile.TemporaryFile() as err:
        status = subprocess.run(["wine", *args], stdout=subprocess.DEVNULL, stderr=err, timeout=timeout).returncode
        err.seek(0)
        return status, err.read().decode(errors="replace")


def wait_for_lines(path, count, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists():
            lines = path.read_text().splitlines()
            if len(lines) >= count:
                return lines
        time.sleep(0.1)
    return path.read_text().splitlines() if path.exists() else []


class ExternalOpen(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.record = pathlib.Path(folder.name) / "opened.txt"
        browser = pathlib.Path(folder.name) / "browser.sh"
        browser.write_text('printf "%s\\n" "$1" >> "$(dirname "$0")/opened.txt"\n')
        # winebrowser splits each entry like a command line: the shell runs the script, no mode bits.
        status, err = wine("reg", "add", BROWSER_KEY, "/v", "Browsers", "/d", f"/bin/sh {browser}", "/f")
        self.assertEqual(status, 0, err)
        self.addCleanup(wine, "reg", "delete", BROWSER_KEY, "/v", "Browsers", "/f")

    def test_addresses_reach_the_browser_unchanged(self):
        addresses = [
            "https://example.com/path?query=a%20b&x=1#frag",
            "http://localhost:8080/",
        ]
        for address in addresses:
            status, err = wine(OPEN_PROBE, address)
            self.assertEqual(status, 0, err)
        self.assertEqual(wait_for_lines(self.record, len(addresses), 30), addresses)


if __name__ == "__main__":
    unittest.main()

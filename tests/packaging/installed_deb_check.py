"""The installed Debian package, as a user meets it: quillfen: links opened on the desktop with
xdg-open reach the installed shell (a cold start, then a running shell) on the app's callback page,
through the desktop entry that the package installed; the window's class is the entry's
StartupWMClass and its icon carries the large sizes.

tests/packaging/test-deb.sh installs the test flavour of the package and runs this module with the
e2e harness's environment (QF_E2E_SHELL=/usr/bin/quillfen); it is not run by CTest, since it needs
the package installed on the machine.
"""

import os
import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from harness import E2ETest, display, wait_until  # noqa: E402

START = 30.0     # a cold start of the shell and its web processes on a loaded machine
HANDOFF = 10.0   # a later process hands over and ends
SETTLE = 3.0
ENTRY = Path("/usr/share/applications/pro.quillfen.desktop.desktop")
INSTALLED_EXE = Path("/usr/lib/quillfen/quillfen")
CALLBACK_PAGE = '<!doctype html><title>callback</title><script src="/report.js"></script>'
# GTK 3 keeps a window's icons up to 256 pixels.
WINDOW_ICON_SIDES = [16, 24, 32, 48, 64, 128, 256]


def entry_value(key):
    for line in ENTRY.read_text().splitlines():
        if line.startswith(key + "="):
            return line.split("=", 1)[1]
    raise AssertionError(f"{ENTRY} has no {key}")


class InstalledPackage(E2ETest):
    def setUp(self):
        if Path(str(self.config.shell)).resolve() != INSTALLED_EXE:
            self.fail(f"QF_E2E_SHELL must be the installed /usr/bin/quillfen, got {self.config.shell}")
        self.assertTrue(ENTRY.is_file(), "the package's desktop entry is installed")

    def xdg_open(self, s, url, name):
        # The generic mode of xdg-open (no desktop session): it reads the default handler of the
        # scheme from the desktop database that the package's triggers updated, and runs the
        # entry's Exec line itself, so a cold start keeps running under it.
        return s.start(name, ["xdg-open", url])

    def callbacks(self, s):
        return [r.path for r in s.server.requests("/auth/callback")]

    def test_links_opened_on_the_desktop_reach_the_installed_shell(self):
        s = self.session()
        s.server.add_page("/auth/callback", CALLBACK_PAGE)
        self.assertEqual(entry_value("Exec"), "quillfen %u")
        self.assertIn("x-scheme-handler/quillfen", entry_value("MimeType").split(";"))

        # Cold start: xdg-open starts the installed shell, which lands on the callback page.
        opener = self.xdg_open(s, "quillfen://auth?token=cold%20Tk1", "xdg-open-cold")
        window = wait_until(lambda: display.find_windows(s.env, "^Quillfen$") or None, START, 0.2,
                            "the shell's window")[0]
        pid = display.window_pid(s.env, window)
        self.assertEqual(Path(f"/proc/{pid}/exe").resolve(), INSTALLED_EXE, "the installed shell runs")
        s.server.wait_report("load", START, page="/auth/callback")
        self.assertEqual(self.callbacks(s), ["/auth/callback?token=cold+Tk1"])

        # Running: a second xdg-open hands the link to the running shell and ends.
        since = time.monotonic()
        later = self.xdg_open(s, "quillfen://auth?token=warm-Tk2", "xdg-open-running")
        self.assertEqual(later.wait(HANDOFF), 0, s.log_tail("xdg-open-running"))
        s.server.wait_report("load", START, page="/auth/callback", since=since)
        time.sleep(SETTLE)
        self.assertEqual(self.callbacks(s), ["/auth/callback?token=cold+Tk1", "/auth/callback?token=warm-Tk2"])
        self.assertEqual(display.find_windows(s.env, "^Quillfen$"), [window], "one window")
        self.assertIsNone(opener.wait(0.1), "the cold start's shell keeps running")

        # The window's class is the entry's StartupWMClass (instance and class alike).
        wm_class = display.x_command(s.env, "xprop", "-id", str(window), "WM_CLASS")
        names = re.findall(r'"([^"]*)"', wm_class)
        self.assertEqual(names, [entry_value("StartupWMClass")] * 2, wm_class)

        # The window's icon carries every size up to 256 pixels, not only the 32 by 32 default.
        icon = display.x_command(s.env, "xprop", "-len", "16777216", "-id", str(window), "_NET_WM_ICON")
        sides = sorted(int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", icon) if w == h)
        self.assertEqual(sides, WINDOW_ICON_SIDES)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""One shell per user, the quillfen scheme and the sign-in callback, with real processes: a later
start hands its command line to the running shell and ends without a window; a quillfen URL with a
token sends the running window to the web app's callback page; the instance name is per user and
survives neither the running shell's end nor its crash; bytes on the socket that do not come from
the shell change nothing."""

import os
import signal
import socket
import struct
import subprocess
import time
import unittest
from pathlib import Path

from harness import E2ETest, display, wait_until

START = 30.0     # a cold start of the shell and its web processes on a loaded machine
HANDOFF = 10.0   # a later process hands over and ends
SETTLE = 3.0     # time for anything that should not happen to show up
MARK = struct.pack("<I", 1542)
ROOT = Path(__file__).resolve().parents[2]

# Reports "load" once loaded, like every fixture page that includes report.js.
CALLBACK_PAGE = '<!doctype html><title>callback</title><script src="/report.js"></script>'



class SingleInstance(E2ETest):
    def setUp(self):
        self.require_shell()

    # Helpers -----------------------------------------------------------------------------------

    def session_with_callback(self, **kwargs):
        s = self.session(**kwargs)
        s.server.add_page("/auth/callback", CALLBACK_PAGE)
        return s

    def start_running(self, s, args=(), name="shell"):
        shell = s.start_shell(list(args), name=name)
        shell.wait_window("Quillfen", START)
        s.server.wait_report("load", START, page="/")
        return shell

    def later_start(self, s, *args, name="later"):
        """A later process of the shell; returns its exit status (fails the test if it hangs)."""
        proc = s.start(name, [str(self.config.shell), *args])
        status = proc.wait(HANDOFF)
        self.assertIsNotNone(status, f"{name} is still running:\n" + s.log_tail(name))
        return status, proc

    def focus_elsewhere(self, s, shell):
        """Another client takes the focus, and the shell's window is minimized."""
        other = s.start("xmessage", ["xmessage", "-name", "other", "other window"])
        other_window = wait_until(lambda: display.find_windows(s.env, "^other$", other.pid),
                                  START, 0.1, "the other window")[0]
        display.x_command(s.env, "xdotool", "windowactivate", "--sync", str(other_window))
        display.x_command(s.env, "xdotool", "windowminimize", "--sync", str(shell.window))
        wait_until(lambda: self.active_window(s) != shell.window, 10, 0.1, "focus elsewhere")
        return other_window

    def shell_windows(self, s):
        return display.find_windows(s.env, "^Quillfen$")

    def active_window(self, s):
        out = display.x_command(s.env, "xdotool", "getactivewindow", check=False).strip()
        return int(out) if out.isdigit() else None

    def callbacks(self, s):
        return [r.path for r in s.server.requests("/auth/callback")]

    def socket_path(self, s):
        return str(s.runtime_dir / "pro.quillfen.desktop-sim")

    # Hand-off ----------------------------------------------------------------------------------

    def test_a_later_start_ends_at_once_and_the_running_window_comes_forward(self):
        s = self.session_with_callback()
        shell = self.start_running(s)
        other_window = self.focus_elsewhere(s, shell)

        # The later process never loads the window system: no display connection, no module.
        trace = s.artifacts / "later.strace"
        started = time.monotonic()
        status, _ = self.later_start(s, name="later")
        self.assertEqual(status, 0, s.log_tail("later"))
        elapsed = time.monotonic() - started
        wait_until(lambda: self.active_window(s) == shell.window, 10, 0.1,
                   "the shell's window to take the focus")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", shell.states())
        self.assertEqual(self.shell_windows(s), [shell.window], "one window, the first shell's")
        self.assertLess(elapsed, HANDOFF)

        display.x_command(s.env, "xdotool", "windowactivate", "--sync", str(other_window))
        traced = s.start("later-traced", ["strace", "-f", "-o", str(trace), "-e",
                                          "trace=connect,openat", str(self.config.shell)])
        self.assertEqual(traced.wait(HANDOFF), 0, s.log_tail("later-traced"))
        text = trace.read_text()
        self.assertNotIn(".X11-unix", text, "a later process connected to the display")
        self.assertNotIn("quillfen-gtk", text, "a later process loaded the window system")
        self.assertNotIn("libgtk-3", text)
        self.assertNotIn("libwebkit2gtk", text)
        wait_until(lambda: self.active_window(s) == shell.window, 10, 0.1,
                   "the shell's window to take the focus again")
        self.assertTrue(shell.proc.running())
        self.assertEqual(self.callbacks(s), [], "no deep link, no callback")

    def test_a_later_start_from_a_launcher_ends_its_startup_notification_on_the_window(self):
        s = self.session_with_callback()
        shell = self.start_running(s)
        self.focus_elsewhere(s, shell)
        # A launcher names its launch with the X server time of the click that started it.
        startup_id = f"launcher-1234-host-quillfen-1_TIME{display.server_time(s.display)}"
        proc = s.start("later-launched", [str(self.config.shell)], env={"DESKTOP_STARTUP_ID": startup_id})
        self.assertEqual(proc.wait(HANDOFF), 0, s.log_tail("later-launched"))

        def window_startup_id():
            out = display.x_command(s.env, "xprop", "-id", str(shell.window), "_NET_STARTUP_ID", check=False)
            return out.split("=", 1)[1].strip().strip('"') if "=" in out else None
        self.assertEqual(wait_until(window_startup_id, 10, 0.1, "_NET_STARTUP_ID on the window"), startup_id)
        wait_until(lambda: self.active_window(s) == shell.window, 10, 0.1,
                   "the shell's window to be the active one")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", shell.states())
        self.assertEqual(self.shell_windows(s), [shell.window], "one window, the first shell's")

    def test_a_command_line_too_long_to_hand_over_still_brings_the_window_forward(self):
        s = self.session_with_callback()
        shell = self.start_running(s)
        self.focus_elsewhere(s, shell)
        # 1.5 MB of arguments, more than one hand-off message carries (1 MiB), in whole arguments
        # (the kernel takes at most 128 KiB in one), a deep link first.
        filler = [chr(ord("a") + i % 26) * 100_000 for i in range(15)]
        status, _ = self.later_start(s, "quillfen://auth?token=too-long-Zr4", *filler,
                                     name="later-long")
        self.assertEqual(status, 0, s.log_tail("later-long"))
        wait_until(lambda: self.active_window(s) == shell.window, 10, 0.1,
                   "the shell's window to take the focus")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", shell.states())
        time.sleep(SETTLE)
        self.assertEqual(self.shell_windows(s), [shell.window], "one window, the first shell's")
        self.assertEqual(self.callbacks(s), [], "no deep link from a command line cut short")
        self.assertTrue(shell.proc.running(), s.log_tail("shell"))

    def test_twenty_starts_at_once_leave_exactly_one_shell(self):
        s = self.session()
        shells = [s.start_shell(name=f"shell{i}") for i in range(20)]
        deadline = time.monotonic() + START
        while time.monotonic() < deadline and sum(p.proc.running() for p in shells) > 1:
            time.sleep(0.2)
        running = [p for p in shells if p.proc.running()]
        self.assertEqual(len(running), 1, [p.proc.popen.returncode for p in shells])
        for p in shells:
            if p is not running[0]:
                self.assertEqual(p.proc.popen.returncode, 0, s.log_tail(p.proc.name))
        running[0].wait_window("Quillfen", START)
        time.sleep(SETTLE)
        self.assertEqual(self.shell_windows(s), [running[0].window])

    def test_the_next_start_after_the_shell_ended_becomes_the_running_shell(self):
        s = self.session()
        first = self.start_running(s, name="first")
        first.close_window()
        self.assertEqual(first.wait_exit(15), 0, s.log_tail("first"))
        second = self.start_running(s, name="second")
        status, _ = self.later_start(s, name="third")
        self.assertEqual(status, 0)
        self.assertTrue(second.proc.running())

    def test_a_crashed_shell_never_blocks_the_next_start(self):
        s = self.session()
        first = self.start_running(s, name="first")
        os.kill(first.pid, signal.SIGKILL)
        first.wait_exit(15)
        self.assertTrue(os.path.exists(self.socket_path(s)), "the crash leaves its socket behind")
        second = self.start_running(s, name="second")
        status, _ = self.later_start(s, name="third")
        self.assertEqual(status, 0)
        self.assertTrue(second.proc.running())

    @unittest.skipUnless(os.getuid() == 0, "needs root to act as another user")
    def test_a_process_of_another_user_cannot_reach_the_running_shell(self):
        s = self.session()
        self.start_running(s)
        path = self.socket_path(s)
        read_fd, write_fd = os.pipe()
        child = os.fork()
        if child == 0:  # as nobody, try to connect and report the errno
            os.close(read_fd)
            code = b"ok"
            try:
                os.setgid(65534)
                os.setuid(65534)
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                    sock.connect(path)
                    sock.sendall(MARK + b"/|/x|quillfen://cb?token=stolen\0")
            except OSError as error:
                code = str(error.errno).encode()
            os.write(write_fd, code)
            os._exit(0)
        os.close(write_fd)
        os.waitpid(child, 0)
        answer = os.read(read_fd, 64)
        os.close(read_fd)
        self.assertNotEqual(answer, b"ok", "another user connected to the shell's socket")
        time.sleep(SETTLE)
        self.assertEqual(self.callbacks(s), [])

    # Sign-in callback --------------------------------------------------------------------------

    def test_a_deep_link_given_to_a_later_start_reaches_the_callback_page_once(self):
        s = self.session_with_callback()
        shell = self.start_running(s)
        since = time.monotonic()
        status, _ = self.later_start(s, "quillfen://cb?token=a%20b%2Bz9QxT")
        self.assertEqual(status, 0, s.log_tail("later"))
        s.server.wait_report("load", START, page="/auth/callback", since=since)
        time.sleep(SETTLE)
        self.assertEqual(self.callbacks(s), ["/auth/callback?token=a+b%2Bz9QxT"])
        self.assertEqual(self.shell_windows(s), [shell.window])
        self.assert_token_nowhere(s, "z9QxT")

    def test_a_deep_link_on_the_first_command_line_lands_on_the_callback_page(self):
        s = self.session_with_callback()
        shell = s.start_shell(["quillfen://auth?token=first-Yq7"])
        shell.wait_window("Quillfen", START)
        s.server.wait_report("load", START, page="/auth/callback")
        time.sleep(SETTLE)
        self.assertEqual(self.callbacks(s), ["/auth/callback?token=first-Yq7"])
        loads = [r["page"] for r in s.server.reports("load") if r.get("top", True)]
        self.assertEqual(loads[-1], "/auth/callback", f"the window ends on {loads}")
        self.assert_token_nowhere(s, "first-Yq7")

    def test_opening_a_quillfen_url_on_the_desktop_reaches_the_running_shell(self):
        s = self.session_with_callback()
        self.start_running(s)
        # What the run script does for the demo: make this build the scheme's handler.
        subprocess.run(["bash", str(ROOT / "scripts" / "register-scheme.sh"), str(self.config.shell)],
                       env=s.env, check=True, timeout=30, capture_output=True)
        self.assertIn("x-scheme-handler/https=recorder.desktop",
                      (s.config_home / "mimeapps.list").read_text(), "other defaults stay")
        # GIO, as browsers and file managers open links; then xdg-open as a desktop session
        # runs it (the generic mode of xdg-open cannot run a quoted Exec line).
        openers = [["gio", "open"], ["xdg-open"]]
        for i, opener in enumerate(openers):
            since = time.monotonic()
            subprocess.run([*opener, f"quillfen://auth?token=opened{i}"],
                           env={**s.env, "XDG_CURRENT_DESKTOP": "GNOME"}, check=True, timeout=30,
                           capture_output=True)
            s.server.wait_request("/auth/callback", START, since=since)
        self.assertEqual(self.callbacks(s), [f"/auth/callback?token=opened{i}"
                                             for i in range(len(openers))])

    def assert_token_nowhere(self, s, token):
        """The shell neither prints the token nor writes it to a file of its own."""
        needle = token.encode()
        for log in s.artifacts.glob("*.log"):
            self.assertNotIn(needle, log.read_bytes(), f"token printed in {log.name}")
        engine_folders = {s.profile_dir, s.cache_home / "pro.quillfen.desktop"}
        for folder, dirs, files in os.walk(s.root):
            dirs[:] = [d for d in dirs if os.path.join(folder, d) not in map(str, engine_folders)]
            for name in files:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as file:
                        data = file.read()
                except OSError:
                    continue  # sockets and the like
                self.assertNotIn(needle, data, f"token written to {path}")

    # Bad input ---------------------------------------------------------------------------------

    def test_bytes_that_are_not_a_hand_off_change_nothing(self):
        s = self.session_with_callback()
        shell = self.start_running(s)
        path = self.socket_path(s)

        def send(data, close=True):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            try:
                sock.sendall(data)
            except OSError:
                pass  # the shell gave up on us
            if close:
                sock.close()
                return None
            return sock

        send(struct.pack("<I", 1) + b"/|/x|quillfen://cb?token=wrong-mark\0")
        send(MARK + b"/|/x|quillfen://cb?token=no-nul")
        silent = [send(MARK + b"/|/x|quillfen://cb?tok", close=False)]
        big = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        big.connect(path)
        big.settimeout(10)
        chunk = MARK + b"a" * (1 << 20)
        sent = 0
        try:
            while sent < 100 << 20:
                big.sendall(chunk)
                sent += len(chunk)
        except OSError:
            pass
        self.assertLess(sent, 100 << 20, "the shell read 100 MB of a message")
        big.close()
        flood = []
        for _ in range(300):
            try:
                flood.append(send(b"", close=False))
            except OSError:
                break

        since = time.monotonic()
        status, _ = self.later_start(s, "quillfen://cb?token=real")
        self.assertEqual(status, 0, s.log_tail("later"))
        s.server.wait_report("load", START, page="/auth/callback", since=since)
        for sock in silent + flood:
            sock.close()
        time.sleep(SETTLE)
        self.assertEqual(self.callbacks(s), ["/auth/callback?token=real"])
        self.assertTrue(shell.proc.running(), s.log_tail("shell"))


if __name__ == "__main__":
    unittest.main()

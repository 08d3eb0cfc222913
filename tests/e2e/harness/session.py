"""One e2e test's world: fresh folders, Xvfb + openbox, a private session bus with recorders,
a recording default handler, the HTTPS fixture, and the processes started in it."""

from __future__ import annotations

import atexit
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import weakref
from dataclasses import dataclass
from pathlib import Path

from . import display, wayland
from .fixture_server import FixtureServer
from .image import Image
from .procs import Tracked, cpu_seconds, pss_kib, wait_until

HERE = Path(__file__).resolve().parent
APP_ID = "pro.quillfen.desktop"
SYSTEM_PYTHON = "/usr/bin/python3"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


@dataclass
class Config:
    """Where things are; CTest passes these in the environment (tests/e2e/CMakeLists.txt)."""
    shell: Path | None          # QF_E2E_SHELL: the quillfen executable
    port: int                   # QF_E2E_PORT: the port of QUILLFEN_APP_URL
    cert: Path                  # QF_E2E_CERT: QUILLFEN_TRUSTED_CERT
    key: Path                   # QF_E2E_KEY: its private key
    fixture: Path               # QF_E2E_FIXTURE: the web-app fixture pages
    artifacts: Path             # QF_E2E_ARTIFACTS: logs and screenshots, one folder per test

    @classmethod
    def from_env(cls) -> "Config":
        env = os.environ
        shell = env.get("QF_E2E_SHELL")
        return cls(shell=Path(shell) if shell else None,
                   port=int(env.get("QF_E2E_PORT", "47443")),
                   cert=Path(env["QF_E2E_CERT"]) if "QF_E2E_CERT" in env else Path(),
                   key=Path(env["QF_E2E_KEY"]) if "QF_E2E_KEY" in env else Path(),
                   fixture=Path(env.get("QF_E2E_FIXTURE", HERE.parent / "fixture")),
                   artifacts=Path(env.get("QF_E2E_ARTIFACTS",
                                          Path(tempfile.gettempdir()) / "quillfen-e2e")))


_DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
# No service folders on purpose: nothing is ever activated on this bus behind the test's back.

_HANDLED_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                  "x-scheme-handler/tel", "inode/directory"]


_open_sessions: "weakref.WeakSet[Session]" = weakref.WeakSet()


def _close_open_sessions() -> None:
    for session in list(_open_sessions):
        session.close()


def _on_sigterm(signum, frame) -> None:
    # A time-out ends the test run with SIGTERM: leave through sys.exit so that the sessions are
    # closed at exit like at the end of a test.
    sys.exit(128 + signum)


atexit.register(_close_open_sessions)
if threading.current_thread() is threading.main_thread() \
        and signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
    signal.signal(signal.SIGTERM, _on_sigterm)


class Session:
    """See the package docstring for the API. Use as a context manager or call close()."""

    def __init__(self, name: str, *, dark: bool = False, screen: tuple[int, int] = (1440, 900),
                 file_manager: bool = False, server: bool = True, config: Config | None = None,
                 notifications_answer: bool = True, display: str = "x11", scale: int = 1,
                 portal: bool = False):
        if display not in ("x11", "wayland"):
            raise ValueError(f"display is x11 or wayland, not {display!r}")
        _open_sessions.add(self)
        self.name = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
        self.config = config or Config.from_env()
        self.dark = dark
        self.screen = screen
        self.display_kind = display
        self.scale = scale
        self._cleanups: list = []
        self._processes: list[Tracked] = []
        self.server: FixtureServer | None = None
        try:
            self._make_folders()
            self._start_display()
            self._start_bus(file_manager, notifications_answer, portal)
            self._install_default_handler()
            if server:
                self.server = FixtureServer(self.config.fixture, self.config.port,
                                            self.config.cert, self.config.key)
                self._cleanups.append(self.server.close)
        except BaseException:
            self.close()
            raise

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # Set-up ------------------------------------------------------------------------------------

    def _make_folders(self) -> None:
        self.artifacts = self.config.artifacts / self.name
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.root = Path(tempfile.mkdtemp(prefix="qf-e2e-"))
        if not os.environ.get("QF_E2E_KEEP"):
            self._cleanups.append(lambda: shutil.rmtree(self.root, ignore_errors=True))
        self.home = self.root / "home"
        self.config_home = self.home / ".config"
        self.data_home = self.home / ".local" / "share"
        self.cache_home = self.home / ".cache"
        self.runtime_dir = self.root / "runtime"
        for folder in (self.config_home, self.data_home, self.cache_home, self.runtime_dir):
            folder.mkdir(parents=True)
        os.chmod(self.runtime_dir, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GTK_", "GDK_", "QF_E2E_"))
                    and k not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION")}
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",             # no accessibility bus to look for
            "GSETTINGS_BACKEND": "memory",   # no dconf service on this bus
            "GIO_USE_VFS": "local",
        })
        if self.dark:
            # GTK reports the dark variant to WebKitGTK, which answers prefers-color-scheme: dark.
            self.env["GTK_THEME"] = "Adwaita:dark"
        if self.display_kind == "x11" and self.scale != 1:
            self.env["GDK_SCALE"] = str(self.scale)

    def _start_display(self) -> None:
        if self.display_kind == "wayland":
            self._start_compositor()
            return
        read_fd, write_fd = os.pipe()
        try:
            width, height = self.screen
            xvfb = self._track("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                        f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                               pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = -1
            number = display.read_display_number(read_fd, 15.0)
        finally:
            os.close(read_fd)
            if write_fd >= 0:
                os.close(write_fd)
        if not xvfb.running():
            raise RuntimeError(f"Xvfb exited; see {xvfb.log_path}")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display
        self._track("openbox", ["openbox", "--sm-disable"])
        display.wait_for_window_manager(self.env, 15.0)

    def _start_compositor(self) -> None:
        config = self.root / "weston.ini"
        config.write_text(wayland.WESTON_INI)
        weston = self._track("weston", wayland.weston_argv(config, self.screen, self.scale))
        socket = self.runtime_dir / wayland.SOCKET
        wait_until(lambda: socket.exists() or not weston.running(), 15.0, 0.02,
                   "the compositor's socket")
        if not weston.running():
            raise RuntimeError(f"weston exited; see {weston.log_path}")
        self.display = None
        self.env["WAYLAND_DISPLAY"] = wayland.SOCKET
        self.env["GDK_BACKEND"] = "wayland"

    def _start_bus(self, file_manager: bool, notifications_answer: bool, portal: bool) -> None:
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._launch_bus("bus", "dbus")
        self.notification_log = self.artifacts / "notifications.jsonl"
        self.file_manager_log = self.artifacts / "file-manager.jsonl"
        self.notification_log.touch()
        self.file_manager_log.touch()
        argv = [SYSTEM_PYTHON, str(HERE / "desktop_recorder.py"),
                "--notifications", str(self.notification_log)]
        if file_manager:
            argv += ["--file-manager", str(self.file_manager_log)]
        if not notifications_answer:
            argv.append("--never-answer")
        self.portal_log = self.artifacts / "portal.jsonl"
        self.portal_answer = self.root / "portal-answer.json"
        if portal:
            self.portal_log.touch()
            argv += ["--portal", str(self.portal_log), "--portal-answer", str(self.portal_answer)]
        ready = self.artifacts / "recorder.out"
        ready.touch()
        recorder = self._track("recorder", argv, stdout_path=ready)
        wait_until(lambda: b"READY" in ready.read_bytes() or not recorder.running(), 15.0, 0.05,
                   "the notification recorder")
        if not recorder.running():
            raise RuntimeError(f"notification recorder exited; see {recorder.log_path}")

    def _install_default_handler(self) -> None:
        self.opened_log = self.artifacts / "opened.txt"
        self.opened_log.touch()
        script = self.root / "recorder.sh"
        self.opened_env_dir = self.artifacts / "opened-env"
        self.opened_env_dir.mkdir(exist_ok=True)
        script.write_text(f"#!/bin/sh\nenv > '{self.opened_env_dir}'/$$.env\n"
                          f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> "
                          f"'{self.opened_log}'; done\n")
        script.chmod(0o755)
        apps = self.data_home / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
            f"Exec={script} %u\nMimeType={';'.join(_HANDLED_TYPES)};\n")
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join(f"{t}=recorder.desktop\n" for t in _HANDLED_TYPES))

    def _launch_bus(self, socket_name: str, name: str) -> str:
        socket = self.runtime_dir / socket_name
        conf = self.root / f"{socket_name}.conf"
        conf.write_text(_DBUS_CONFIG.format(socket=socket))
        self._track(name, ["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile"])
        wait_until(socket.exists, 10.0, 0.02, f"the {socket_name} socket")
        return f"unix:path={socket}"

    def _track(self, name: str, argv: list[str], env: dict[str, str] | None = None,
               stdout_path: Path | None = None, pass_fds=()) -> Tracked:
        log = self.artifacts / f"{name}.log"
        proc = Tracked(name, argv, env or self.env, log, stdout_path=stdout_path,
                       pass_fds=pass_fds)
        self._processes.append(proc)
        self._cleanups.append(proc.stop)
        return proc

    # Processes ---------------------------------------------------------------------------------

    def start(self, name: str, argv: list[str], env: dict[str, str] | None = None) -> Tracked:
        """Starts a process in the session (its environment plus `env`); ended at close()."""
        return self._track(name, argv, {**self.env, **(env or {})})

    def start_bare_bus(self, name: str) -> str:
        """Starts one more session bus like the session's own, which no recorder joins and where
        nothing is activated; returns its address for DBUS_SESSION_BUS_ADDRESS. Ended at close()."""
        return self._launch_bus(name, name)

    def start_shell(self, args: list[str] = (), env: dict[str, str] | None = None,
                    name: str = "shell") -> "Shell":
        if self.config.shell is None or not self.config.shell.exists():
            raise RuntimeError("QF_E2E_SHELL does not name a built shell")
        proc = self.start(self._unique(name), [str(self.config.shell), *args], env)
        return Shell(self, proc)

    def start_minibrowser(self, url: str, env: dict[str, str] | None = None,
                          name: str = "minibrowser") -> "Shell":
        """WebKitGTK's own browser on `url`, trusting any certificate: a stand-in and a yardstick."""
        proc = self.start(self._unique(name), [MINIBROWSER, "--ignore-tls-errors", url], env)
        return Shell(self, proc)

    def _unique(self, name: str) -> str:
        taken = {p.name for p in self._processes}
        if name not in taken:
            return name
        n = 2
        while f"{name}-{n}" in taken:
            n += 1
        return f"{name}-{n}"

    # Observations ------------------------------------------------------------------------------

    @property
    def profile_dir(self) -> Path:
        return self.data_home / APP_ID

    @property
    def window_state_file(self) -> Path:
        return self.config_home / APP_ID / ".window-state.json"

    def notifications(self) -> list[dict]:
        return _read_jsonl(self.notification_log)

    def file_manager_calls(self) -> list[dict]:
        return _read_jsonl(self.file_manager_log)

    def opened(self) -> list[str]:
        """Arguments the recording default handler was started with, in order."""
        return self.opened_log.read_text().splitlines()

    def opened_environments(self) -> list[dict[str, str]]:
        """The environment of each start of the recording default handler (in no set order)."""
        found = []
        for path in sorted(self.opened_env_dir.glob("*.env")):
            lines = path.read_text().splitlines()
            found.append(dict(line.split("=", 1) for line in lines if "=" in line))
        return found

    def portal_calls(self) -> list[dict]:
        return _read_jsonl(self.portal_log)

    def answer_file_chooser(self, paths: list[Path] | None) -> None:
        """What the portal's next file chooser answers: these files, or a cancel for None."""
        answer = {} if paths is None else {"uris": [p.resolve().as_uri() for p in paths]}
        self.portal_answer.write_text(json.dumps(answer))

    def invoke_notification_action(self, nid: int, key: str = "default") -> None:
        """Clicks notification `nid` as the user would: the server emits ActionInvoked."""
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications",
                        "--method", "org.quillfen.E2E.InvokeAction", str(nid), key],
                       env=self.env, check=True, capture_output=True, timeout=10)

    def wait_notifications(self, count: int, timeout: float) -> list[dict]:
        return wait_until(lambda: len(self.notifications()) >= count and self.notifications(),
                          timeout, 0.05, f"{count} notification(s)")

    def wait_opened(self, count: int, timeout: float) -> list[str]:
        return wait_until(lambda: len(self.opened()) >= count and self.opened(),
                          timeout, 0.05, f"{count} external open(s)")

    def screenshot(self, save_as: str | None = None) -> Image:
        """The whole screen; with `save_as`, also written as <artifacts>/<save_as>.png."""
        if self.display_kind == "wayland":
            image = wayland.screenshot(self.env)
        else:
            image = display.screenshot(self.env)
        if save_as:
            image.save_png(self.artifacts / f"{save_as}.png")
        return image

    def run_gio_open(self, uri: str) -> None:
        """Opens `uri` with the session's default handler the way the shell does (GIO)."""
        code = ("import sys; from gi.repository import Gio; "
                "Gio.AppInfo.launch_default_for_uri(sys.argv[1], None)")
        subprocess.run([SYSTEM_PYTHON, "-c", code, uri], env=self.env, check=True, timeout=15,
                       capture_output=True)

    def close(self) -> None:
        """Ends everything the session started, newest first; never raises, never hangs."""
        while self._cleanups:
            step = self._cleanups.pop()
            try:
                step()
            except Exception as error:  # clean-up goes on whatever one step does
                print(f"[e2e] clean-up step failed: {error!r}", file=sys.stderr)

    def log_tail(self, name: str = "shell", lines: int = 40) -> str:
        path = self.artifacts / f"{name}.log"
        if not path.exists():
            return f"(no {path.name})"
        return "\n".join(path.read_text(errors="replace").splitlines()[-lines:])


class Shell:
    """A browser process in a session (the shell, or MiniBrowser) with its window."""

    def __init__(self, session: Session, proc: Tracked):
        self.session = session
        self.proc = proc
        self.window: int | None = None

    @property
    def pid(self) -> int:
        return self.proc.pid

    def wait_window(self, title: str = "Quillfen", timeout: float = 20.0) -> int:
        """Waits for a visible window of this process whose title is exactly `title`."""
        pattern = "^" + re.escape(title) + "$"

        def found():
            if not self.proc.running():
                raise RuntimeError(f"{self.proc.name} exited with {self.proc.popen.returncode}:\n"
                                   + self.session.log_tail(self.proc.name))
            windows = display.find_windows(self.session.env, pattern, self.pid)
            return windows[0] if windows else None
        self.window = wait_until(found, timeout, 0.1, f"a window titled {title!r}")
        return self.window

    def title(self) -> str:
        return display.window_title(self.session.env, self._window())

    def states(self) -> set[str]:
        return display.window_states(self.session.env, self._window())

    def is_maximized(self) -> bool:
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.states()

    def geometry(self) -> tuple[int, int, int, int]:
        """x, y, width, height of the client area."""
        return display.window_geometry(self.session.env, self._window())

    def close_window(self) -> None:
        """Closes the window as the user does with the title bar's close button."""
        display.request_close(self.session.display, self._window())

    def wait_exit(self, timeout: float = 15.0) -> int | None:
        return self.proc.wait(timeout)

    def stop(self) -> int | None:
        return self.proc.stop()

    def pss_kib(self) -> int:
        return pss_kib(self.proc.tree())

    def cpu_seconds(self) -> float:
        return cpu_seconds(self.proc.tree())

    def _window(self) -> int:
        if self.window is None:
            raise RuntimeError("wait_window() first")
        return self.window


def _read_jsonl(path: Path) -> list[dict]:
    out = []
    for line in path.read_text().splitlines():
        if line.strip():
            out.append(json.loads(line))
    return out

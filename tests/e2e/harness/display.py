"""The X side of a session: Xvfb, the window manager, windows found by title, screenshots."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import subprocess

from .image import Image
from .procs import wait_until

COMMAND_TIMEOUT = 10.0


def x_command(env: dict[str, str], *argv: str, check: bool = True) -> str:
    """Runs a short X client (xdotool, xprop, xwininfo) with a bounded wait; returns stdout."""
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def read_display_number(fd: int, timeout: float) -> int:
    """Reads the display number that Xvfb -displayfd writes once it accepts connections."""
    import select
    data = b""
    ready, _, _ = select.select([fd], [], [], timeout)
    while ready:
        chunk = os.read(fd, 64)
        if not chunk:
            break
        data += chunk
        if data.endswith(b"\n"):
            break
        ready, _, _ = select.select([fd], [], [], timeout)
    if not data.strip():
        raise TimeoutError("Xvfb did not report its display")
    return int(data.strip())


def wait_for_window_manager(env: dict[str, str], timeout: float) -> None:
    def managed():
        out = x_command(env, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)
        return "window id" in out
    wait_until(managed, timeout, 0.1, "the window manager")


def find_windows(env: dict[str, str], title_regex: str, pid: int | None = None) -> list[int]:
    argv = ["xdotool", "search", "--onlyvisible", "--name", title_regex]
    out = x_command(env, *argv, check=False)
    ids = [int(line) for line in out.split()]
    if pid is not None:
        ids = [w for w in ids if window_pid(env, w) in (pid, None)]
    return ids


def window_pid(env: dict[str, str], window: int) -> int | None:
    out = x_command(env, "xdotool", "getwindowpid", str(window), check=False).strip()
    return int(out) if out.isdigit() else None


def window_title(env: dict[str, str], window: int) -> str:
    return x_command(env, "xdotool", "getwindowname", str(window)).rstrip("\n")


def window_geometry(env: dict[str, str], window: int) -> tuple[int, int, int, int]:
    """x, y, width, height of the window's client area on the screen."""
    out = x_command(env, "xwininfo", "-id", str(window))
    values = {k: int(v) for k, v in re.findall(
        r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", out)}
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
            values["Width"], values["Height"])


def window_states(env: dict[str, str], window: int) -> set[str]:
    """The window's _NET_WM_STATE atoms, e.g. {'_NET_WM_STATE_MAXIMIZED_VERT', ...}."""
    out = x_command(env, "xprop", "-id", str(window), "_NET_WM_STATE")
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))


def screenshot(env: dict[str, str]) -> Image:
    done = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env,
                          capture_output=True, timeout=COMMAND_TIMEOUT * 2)
    if done.returncode != 0:
        raise RuntimeError(f"import failed: {done.stderr.decode(errors='replace').strip()}")
    return Image.from_ppm(done.stdout)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _xlib() -> ctypes.CDLL:
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return xlib


def _send_to_window_manager(display: str, window: int, message: bytes, data) -> None:
    """Sends a client message about the window to the root window, where the window manager
    (EWMH) takes requests. `data` maps the display to the message's up to five longs; atoms are
    interned on that display."""
    xlib = _xlib()
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, message, 0)
        event.xclient.format = 32
        for index, value in enumerate(data(lambda name: xlib.XInternAtom(dpy, name, 0))):
            event.xclient.data[index] = value
        mask = (1 << 20) | (1 << 19)  # SubstructureRedirect | SubstructureNotify
        if not xlib.XSendEvent(dpy, xlib.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)


def server_time(display: str) -> int:
    """The X server's current time (milliseconds, as event timestamps carry it), read from the
    PropertyNotify of a property changed on the root window."""
    xlib = _xlib()
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                     ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    xlib.XWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long, ctypes.POINTER(_XEvent)]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        root = xlib.XDefaultRootWindow(dpy)
        property_change_mask = 1 << 22
        xlib.XSelectInput(dpy, root, property_change_mask)
        atom = xlib.XInternAtom(dpy, b"QF_E2E_SERVER_TIME", 0)
        xlib.XChangeProperty(dpy, root, atom, 31, 8, 0, b"", 0)  # XA_STRING, PropModeReplace
        event = _XEvent()
        xlib.XWindowEvent(dpy, root, property_change_mask, ctypes.byref(event))
        # XPropertyEvent: type, serial, send_event, display, window, atom, then time.
        return event.pad[6] & 0xFFFFFFFF
    finally:
        xlib.XCloseDisplay(dpy)


def request_close(display: str, window: int) -> None:
    """Asks the window manager to close the window (_NET_CLOSE_WINDOW), as its close button does:
    the client gets WM_DELETE_WINDOW and closes itself; nothing is destroyed by force."""
    # CurrentTime; source: a pager, i.e. the user's direct action.
    _send_to_window_manager(display, window, b"_NET_CLOSE_WINDOW", lambda atom: [0, 2])


def set_maximized(display: str, window: int, on: bool) -> None:
    """Asks the window manager to (un)maximize the window (_NET_WM_STATE), as its title-bar button
    does."""
    # _NET_WM_STATE_ADD / _REMOVE, both maximized states, source: the user's direct action.
    _send_to_window_manager(display, window, b"_NET_WM_STATE", lambda atom: [
        1 if on else 0, atom(b"_NET_WM_STATE_MAXIMIZED_VERT"), atom(b"_NET_WM_STATE_MAXIMIZED_HORZ"), 2])

"""The context menus and the accessible tree a shell shows, read through the accessibility bus (AT-SPI), as a user's screen
reader would read them.

    enable(session)          before start_shell: starts the session's accessibility bus and lets
                             GTK programs started afterwards join it (the session otherwise sets
                             NO_AT_BRIDGE=1);
    menu_items(session, pid) -> [label, ...] of the menu items on screen in that process's popup
                             windows (not its main window, whose web content is not walked);
    application(session, pid) -> {"name", "nodes": [[role, name, text], ...]}: that process's
                             accessible application and its whole tree, web content included.
    window_labels(session, pid) -> [text, ...] of the labels showing in that process's main
                             window, outside its web content (the shell's own bars).

The reading runs in a child /usr/bin/python3 with the session's environment, since AT-SPI finds its
bus through the session bus of the process that asks."""

from __future__ import annotations

import json
import subprocess

from .procs import wait_until

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

_READER = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

MENU_ROLES = (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM)

MODE = sys.argv[2] if len(sys.argv) > 2 else "menus"

def walk_labels(node, out, depth):
    if node is None or depth > 16:
        return
    try:
        role = node.get_role()
        if role in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.DOCUMENT_FRAME):
            return
        if role == Atspi.Role.LABEL and node.get_state_set().contains(Atspi.StateType.SHOWING):
            out.append(node.get_name())
        for i in range(node.get_child_count()):
            walk_labels(node.get_child_at_index(i), out, depth + 1)
    except Exception:
        pass

def walk(node, out, depth):
    if node is None or depth > 12:
        return
    try:
        role = node.get_role()
        if role in MENU_ROLES and node.get_state_set().contains(Atspi.StateType.SHOWING):
            out.append(node.get_name())
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), out, depth + 1)
    except Exception:
        pass

pid = int(sys.argv[1])
desktop = Atspi.get_desktop(0)
out = []
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            top = app.get_child_at_index(j)
            # The main window holds the web content; menus pop up in windows of their own.
            if top is None:
                continue
            if MODE == "labels" and top.get_role() == Atspi.Role.FRAME:
                walk_labels(top, out, 0)
            elif MODE == "menus" and top.get_role() != Atspi.Role.FRAME:
                walk(top, out, 0)
    except Exception:
        pass
print(json.dumps(out))
"""


def enable(session) -> None:
    session.env.pop("NO_AT_BRIDGE", None)
    session.start("a11y-bus", [LAUNCHER, "--launch-immediately"])

    def ready():
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                               "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                              env=session.env, capture_output=True, text=True, timeout=10)
        return done.returncode == 0 and "unix:" in done.stdout
    wait_until(ready, 15.0, 0.2, "the accessibility bus")


def menu_items(session, pid: int) -> list[str]:
    return _read(session, pid, "menus")


def window_labels(session, pid: int) -> list[str]:
    return _read(session, pid, "labels")


def _read(session, pid: int, mode: str) -> list[str]:
    done = subprocess.run(["/usr/bin/python3", "-c", _READER, str(pid), mode], env=session.env,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"reading the accessibility tree failed: {done.stderr[-2000:]}")
    return json.loads(done.stdout or "[]")


_APPLICATION_READER = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def text_of(node):
    try:
        text = node.get_text_iface()
        if text is not None:
            return Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    except Exception:
        pass
    return ""

def walk(node, out, depth):
    if node is None or depth > 40 or len(out) > 5000:
        return
    try:
        out.append([node.get_role_name(), node.get_name() or "", text_of(node)])
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), out, depth + 1)
    except Exception:
        pass

pid = int(sys.argv[1])
desktop = Atspi.get_desktop(0)
found = None
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is not None and app.get_process_id() == pid:
            nodes = []
            for j in range(app.get_child_count()):
                walk(app.get_child_at_index(j), nodes, 0)
            found = {"name": app.get_name(), "nodes": nodes}
            break
    except Exception:
        pass
print(json.dumps(found))
"""


def application(session, pid: int):
    """{"name": the application's accessible name, "nodes": [[role, name, text], ...] of its whole
    tree, web content included} for that process, or None when it is not on the bus."""
    done = subprocess.run(["/usr/bin/python3", "-c", _APPLICATION_READER, str(pid)], env=session.env,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"reading the accessibility tree failed: {done.stderr[-2000:]}")
    return json.loads(done.stdout or "null")

"""The real quillfen.exe under Wine, from its first start to its close, against the stand-in WebView2
loader (standin_loader.cpp): a copy of the executable with the stand-in beside it in a temporary
folder, as an installation has the SDK's loader beside it.

Every step is checked from outside the shell: the stand-in's record of the calls it was given, the
Wine prefix's registry (the user's folders) and the files the shell leaves.

Runs inside scripts/test-windows.sh (Wine prefix and display in the environment); QF_WIN_SHELL names
quillfen.exe, QF_WIN_STANDIN the stand-in DLL, QF_WIN_WINDOW_PROBE the window probe and QF_WIN_APP_URL
the app address the shell was built for.
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

SHELL = os.environ["QF_WIN_SHELL"]
STANDIN = os.environ["QF_WIN_STANDIN"]
WINDOW_PROBE = os.environ["QF_WIN_WINDOW_PROBE"]
APP_URL = os.environ["QF_WIN_APP_URL"]

IDENTIFIER = "pro.quillfen.desktop"
BROWSER_ARGUMENTS = (
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required"
)
SPLASH = "https://qfapp.localhost/splash.html"
DESKTOP_FLAG = "window.__QUILLFEN_DESKTOP__ = true;"
BRIDGE_OBJECT = "__QUILLFEN_INTERNALS__"
USER_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
LOGON_VARIABLES = r"HKCU\Volatile Environment"
SCHEME_KEY = r"HKCU\Software\Classes\quillfen"
STATE_MEMBERS = {"width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"}


def run_wine(args, timeout=60, env=None):
    """Runs a Windows program to its end: (status, stdout, stderr). Output goes through files, never
    pipes, which a Wine server started by this `wine` would keep open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(["wine", *args], stdout=out, stderr=err, timeout=timeout, env=env).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode("utf-8", errors="replace"), err.read().decode(errors="replace")


def registry_value(key, name):
    """The data of one registry value, or None when the key or the value is missing."""
    status, out, _ = run_wine(["reg", "query", key, "/v", name])
    if status != 0:
        return None
    for line in out.splitlines():
        found = re.match(r"\s*(.+?)\s+REG_[A-Z_]+(?:\s+(.*))?$", line)
        if found and found.group(1) == name:
            return found.group(2) or ""
    return None


def user_folder(name):
    """A folder of the user's as the known-folder lookup reads it: its registry value, with the
    logon's variables (%USERPROFILE%) put in."""
    value = registry_value(USER_FOLDERS, name)
    if value is None:
        return None
    while "%" in value:
        start = value.index("%")
        end = value.index("%", start + 1)
        variable = registry_value(LOGON_VARIABLES, value[start + 1 : end])
        if variable is None:
            return None
        value = value[:start] + variable + value[end + 1 :]
    return value


def unix_path(windows_path):
    status, out, err = run_wine(["winepath", "-u", windows_path])
    if status != 0:
        raise AssertionError(f"winepath failed for {windows_path}: {err}")
    return pathlib.Path(out.strip())


def windows_path(path):
    """The prefix's Z: drive is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


class Record:
    """The stand-in's record: one JSON object a line, appended by every process that loads it."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        if not self.path.exists():
            return []
        return [json.loads(line) for line in self.path.read_text(encoding="utf-8").splitlines() if line.strip()]

    def wait_for(self, test, predicate, what, seconds=60, process=None, errors=None):
        """The first line that satisfies `predicate`; fails once `seconds` have passed or `process`
        has ended, with the record's last lines and the process's error output."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in self.lines():
                if predicate(line):
                    return line
            if process is not None and process.poll() is not None:
                break
            time.sleep(0.1)
        ended = "" if process is None or process.poll() is None else f"the shell ended with {process.poll()}; "
        output = f"\nits error output:\n{errors()}" if errors is not None else ""
        test.fail(f"{ended}no {what} in the stand-in's record; its last lines:\n{self.tail()}{output}")

    def tail(self, count=25):
        return "\n".join(json.dumps(line) for line in self.lines()[-count:])


def is_call(name, pid=None):
    return lambda line: line.get("call") == name and (pid is None or line["pid"] == pid)


def is_event(name, uri=None, pid=None):
    return (
        lambda line: line.get("event") == name
        and (uri is None or line.get("uri") == uri)
        and (pid is None or line["pid"] == pid)
    )


class ShellStart(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qf-start-")
        self.addCleanup(folder.cleanup)
        self.folder = pathlib.Path(folder.name)
        self.exe = self.folder / "quillfen.exe"
        shutil.copy(SHELL, self.exe)
        shutil.copy(STANDIN, self.folder / "WebView2Loader.dll")
        self.record = Record(self.folder / "record.jsonl")
        self.env = dict(os.environ, QF_WEBVIEW2_STANDIN_RECORD=windows_path(self.record.path))
        self.env.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)

        # The user's folders as this prefix's registry names them.
        local = user_folder("Local AppData")
        roaming = user_folder("AppData")
        self.assertIsNotNone(local, "the prefix names no local application-data folder")
        self.assertIsNotNone(roaming, "the prefix names no roaming application-data folder")
        self.data_folder = local + "\\" + IDENTIFIER
        self.state_file = unix_path(roaming) / IDENTIFIER / ".window-state.json"
        if self.state_file.exists():
            self.state_file.unlink()
        self.assertIsNone(registry_value(SCHEME_KEY, "URL Protocol"))

    def start_first(self):
        self.first_stderr = tempfile.TemporaryFile()
        self.addCleanup(self.first_stderr.close)
        first = subprocess.Popen(["wine", str(self.exe)], stdout=subprocess.DEVNULL, stderr=self.first_stderr, env=self.env)

        def stop():
            if first.poll() is None:
                first.kill()
                first.wait()

        self.addCleanup(stop)
        return first

    def first_errors(self):
        self.first_stderr.seek(0)
        return self.first_stderr.read().decode(errors="replace")

    def window_info(self, handle):
        status, out, err = run_wine([WINDOW_PROBE, "info", str(handle)])
        self.assertEqual(status, 0, f"the main window {handle} is gone: {err}")
        return json.loads(out)

    def test_start_handoff_and_close(self):
        first = self.start_first()
        app_page = APP_URL + "/"
        started = time.monotonic()

        # --- The whole start, up to the app's first page. -------------------------------------------
        loaded = self.record.wait_for(
            self, lambda l: is_event("NavigationCompleted", app_page)(l) and l["success"], "load of the app address",
            process=first, errors=self.first_errors)
        print(f"start to the app's first page under Wine: {time.monotonic() - started:.2f} s")
        self.assertIsNone(first.poll(), self.first_errors())
        pid = loaded["pid"]
        lines = [line for line in self.record.lines() if line["pid"] == pid]

        def index(predicate, what):
            for i, line in enumerate(lines):
                if predicate(line):
                    return i
            self.fail(f"no {what} in the running shell's record:\n" + "\n".join(json.dumps(l) for l in lines))

        # The runtime check, then the environment of the data folder and browser arguments.
        check = index(is_call("GetAvailableCoreWebView2BrowserVersionString"), "runtime check")
        self.assertIsNone(lines[check]["browser_folder"])
        created = index(is_call("CreateCoreWebView2EnvironmentWithOptions"), "environment creation")
        self.assertLess(check, created)
        environment = lines[created]
        self.assertEqual(environment["apartment"], "STA")
        self.assertEqual(environment["result"], "0x00000000")
        self.assertIsNone(environment["browser_folder"])
        self.assertIsNone(environment["browser_folder_variable"])
        self.assertEqual(environment["user_data_folder"].lower(), self.data_folder.lower())
        self.assertEqual(environment["options"]["additional_browser_arguments"], BROWSER_ARGUMENTS)
        self.assertEqual(environment["options"]["language"], "")
        self.assertFalse(environment["options"]["allow_single_sign_on"])
        self.assertTrue((unix_path(self.data_folder) / "EBWebView").is_dir())

        # The controller in the main window, with the host's settings.
        controller = lines[index(is_call("CreateCoreWebView2Controller"), "controller creation")]
        self.assertEqual(controller["parent_title"], "Quillfen")
        settings = {line["name"]: line["value"] for line in lines if line.get("call") == "settings"}
        for name, value in {
            "AreDevToolsEnabled": False,
            "IsZoomControlEnabled": False,
            "IsStatusBarEnabled": False,
            "AllowExternalDrop": False,
            "IsScriptEnabled": True,
            "IsWebMessageEnabled": True,
        }.items():
            self.assertEqual(settings.get(name), value, name)
        filters = [line["uri"] for line in lines if line.get("call") == "AddWebResourceRequestedFilter"]
        self.assertIn("https://qfapp.localhost/*", filters)

        # The scripts, and the documents they ran in: every top-level document, the splash included,
        # runs the bridge's object and the desktop flag.
        scripts = {line["id"]: line["script"] for line in lines if line.get("call") == "AddScriptToExecuteOnDocumentCreated"}
        flag = [key for key, text in scripts.items() if DESKTOP_FLAG in text]
        bridge = [key for key, text in scripts.items() if BRIDGE_OBJECT in text]
        self.assertEqual(len(flag), 1, scripts)
        self.assertTrue(bridge, scripts)
        navigations = [line for line in lines if line.get("call") == "Navigate"]
        self.assertEqual([line["uri"] for line in navigations[:2]], [SPLASH, app_page])

        splash = lines[index(is_event("document_request", SPLASH), "request of the splash page")]
        self.assertEqual(splash["served_by"], "app")
        self.assertEqual(splash["status"], 200)
        self.assertTrue(splash["content_type"].startswith("text/html"), splash)
        self.assertTrue(splash["body_start"].lower().startswith("<!doctype html>"), splash)
        for uri in [SPLASH, app_page]:
            document = lines[index(is_event("document_created", uri), f"document of {uri}")]
            for key in flag + bridge:
                self.assertIn(key, document["scripts"], f"{uri} was created without {scripts[key][:80]!r}")

        # The hand-over to the app follows the splash's completed load.
        splash_done = index(lambda l: is_event("NavigationCompleted", SPLASH)(l) and l["success"], "splash load")
        self.assertLess(splash_done, lines.index(navigations[1]))

        window = self.window_info(controller["parent"])
        self.assertEqual(window["title"], "Quillfen")
        self.assertTrue(window["visible"], window)
        self.assertTrue(window["maximized"], window)

        # --- A later start with a deep link hands it over and ends. ---------------------------------
        link = "quillfen://auth?token=e2e-token"
        status, _, err = run_wine([str(self.exe), link], env=self.env)
        self.assertEqual(status, 0, err)
        callback = app_page + "auth/callback?token=e2e-token"
        self.record.wait_for(self, lambda l: is_call("Navigate", pid)(l) and l["uri"] == callback,
                             "navigation to the sign-in callback", seconds=30)
        self.record.wait_for(self, lambda l: is_event("NavigationCompleted", callback, pid)(l) and l["success"],
                             "load of the sign-in callback", seconds=30)
        later = [line for line in self.record.lines() if line["pid"] != pid]
        self.assertFalse([line for line in later if line.get("call") == "CreateCoreWebView2EnvironmentWithOptions"],
                         "the later process made an environment of its own")
        self.assertIsNone(first.poll(), self.first_errors())
        self.record.wait_for(self, is_call("MoveFocus", pid), "focus request after the hand-off", seconds=10)
        # The web view fills the window's client area, whatever the hand-off's show did to it.
        window = self.window_info(controller["parent"])
        self.assertTrue(window["visible"] and not window["minimized"], window)
        bounds = [line["rect"] for line in self.record.lines() if is_call("put_Bounds", pid)(line)]
        self.assertTrue(bounds, "the web view was never placed")
        self.assertEqual([bounds[-1][2] - bounds[-1][0], bounds[-1][3] - bounds[-1][1]], window["client"])

        # --- The close button's message ends the shell, which saves its window state. ---------------
        status, _, err = run_wine([WINDOW_PROBE, "close", str(controller["parent"]), "30"])
        self.assertEqual(status, 0, f"the main window did not close: {err}")
        self.assertEqual(first.wait(timeout=60), 0, self.first_errors())
        self.assertTrue([line for line in self.record.lines() if is_call("Close", pid)(line)],
                        "the controller was never closed")

        self.assertTrue(self.state_file.exists(), "no window-state file after the close")
        state = json.loads(self.state_file.read_text(encoding="utf-8"))
        self.assertEqual(set(state), {"main"})
        self.assertEqual(set(state["main"]), STATE_MEMBERS)
        self.assertTrue(state["main"]["maximized"])
        self.assertTrue(state["main"]["visible"])
        self.assertTrue(state["main"]["decorated"])
        self.assertFalse(state["main"]["fullscreen"])
        self.assertGreater(state["main"]["width"], 0)
        self.assertGreater(state["main"]["height"], 0)

        # The scheme's registration is the installer's: the shell writes none.
        self.assertIsNone(registry_value(SCHEME_KEY, "URL Protocol"))
        print(f"whole run under Wine: {time.monotonic() - started:.2f} s")


if __name__ == "__main__":
    unittest.main()

"""The Windows installer under Wine, silently (/S), in a fresh prefix: what a failed download of the
WebView2 runtime leaves (nothing), an unsigned bootstrapper (refused, not run, nothing left), a machine without the runtime (the bootstrapper is fetched from
loopback and run with the silent arguments), what an install writes (files, the quillfen scheme's
keys, the app user model id's registration, the Start-menu shortcut's id read from the link's own
bytes, the Add/Remove Programs entry), an upgrade over an older version (the user's data stays),
and the uninstall (no file or key of the program stays, the user's data does).

tests/packaging/test-windows-installer.sh builds the installers and runs this under Xvfb with
WINEPREFIX set to a fresh prefix:
    windows_installer_check.py <older setup> <setup> <failing setup> <refused setup>
        <checking setup> <stand-in bootstrapper> <setup helper> <stand-in signed by another signer> <mutex holder> <port> <build/windows/bin>
"""

import http.server
import json
import os
import shutil
import socketserver
import struct
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

ARGS = sys.argv[1:12]
OLD_SETUP, SETUP, FAILING_SETUP, REFUSED_SETUP, CHECKING_SETUP, STANDIN, HELPER, OTHER_SIGNER, HOLDER = (
    Path(a) for a in ARGS[:9])
PORT = int(ARGS[9])
BIN = Path(ARGS[10])
HOLD_SECONDS = 4.0
PREFIX = Path(os.environ["WINEPREFIX"])
TIMINGS = {}

IDENTIFIER = "pro.quillfen.desktop"
CLASSES = r"HKCU\Software\Classes"
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + IDENTIFIER
AUMID_KEY = CLASSES + r"\AppUserModelId" + "\\" + IDENTIFIER
WEBVIEW2_USER_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
SYSTEM_KEYS = {r"HKEY_CURRENT_USER\Software\Classes",
               r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall"}
# The system's own trees that a signature check makes on first use, as on every Windows: the
# user's certificate stores and the Authenticode policy's state.
SYSTEM_TREES = (r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates",
                r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Wintrust")
# PKEY_AppUserModel_ID's format id as it is laid out in a serialized property store, and its pid.
AUMID_FORMAT = bytes.fromhex("55284C9F799F394BA8D0E1D42DE1D5F3")
AUMID_PID = 5


def wine(*argv, timeout=120):
    started = time.monotonic()
    done = subprocess.run(["wine", *map(str, argv)], capture_output=True, timeout=timeout)
    return done.returncode, time.monotonic() - started


def windows_env(name):
    out = subprocess.run(["wine", "cmd", "/c", "echo", f"%{name}%"], capture_output=True, text=True,
                         timeout=60).stdout.strip()
    return out


def unix_path(windows_path):
    out = subprocess.run(["winepath", "-u", windows_path], capture_output=True, text=True, timeout=60)
    return Path(out.stdout.strip())


def reg_export(key):
    """The key and everything below it as {subkey: {name: value}}; {} when it does not exist."""
    target = PREFIX / "drive_c" / "qf-export.reg"
    target.unlink(missing_ok=True)
    done = subprocess.run(["wine", "reg", "export", key, r"C:\qf-export.reg", "/y"], capture_output=True,
                          timeout=60)
    if done.returncode != 0 or not target.exists():
        return {}
    text = target.read_bytes().decode("utf-16")
    target.unlink()
    keys, current, pending = {}, None, ""
    for raw in text.splitlines():
        line = pending + raw.strip()
        pending = ""
        if line.endswith("\\"):
            pending = line[:-1]
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            keys[current] = {}
        elif current is not None and "=" in line:
            name, value = line.split("=", 1)
            name = "" if name == "@" else json.loads(name)
            if value.startswith('"'):
                value = json.loads(value.replace("\\\\", "\\\\"))
            elif value.startswith("dword:"):
                value = int(value[6:], 16)
            keys[current][name] = value
    return keys


def reg_values(key):
    full = key.replace("HKCU", "HKEY_CURRENT_USER", 1)
    return reg_export(key).get(full)


def link_app_id(data):
    """System.AppUserModel.ID from a shell link's bytes (MS-SHLLINK: header, ID list, link info,
    string data, then extra-data blocks; the PropertyStoreDataBlock 0xA0000009 holds serialized
    property storages, MS-PROPSTORE), or None."""
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C, "a shell link's header"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x1:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x2:
        at += struct.unpack_from("<I", data, at)[0]
    for bit in (0x4, 0x8, 0x10, 0x20, 0x40):
        if flags & bit:
            at += 2 + struct.unpack_from("<H", data, at)[0] * (2 if flags & 0x80 else 1)
    while at + 8 <= len(data):
        size, signature = struct.unpack_from("<II", data, at)
        if size < 8:
            break
        if signature == 0xA0000009:
            store = at + 8
            while True:
                storage_size = struct.unpack_from("<I", data, store)[0]
                if storage_size == 0:
                    break
                version = struct.unpack_from("<I", data, store + 4)[0]
                assert version == 0x53505331, "a serialized property storage"
                fmt = data[store + 8:store + 24]
                value = store + 24
                while True:
                    value_size = struct.unpack_from("<I", data, value)[0]
                    if value_size == 0:
                        break
                    if fmt == AUMID_FORMAT:
                        pid = struct.unpack_from("<I", data, value + 4)[0]
                        vtype = struct.unpack_from("<H", data, value + 9)[0]
                        if pid == AUMID_PID and vtype == 0x1F:  # VT_LPWSTR
                            chars = struct.unpack_from("<I", data, value + 13)[0]
                            text = data[value + 17:value + 17 + 2 * chars].decode("utf-16-le")
                            return text.rstrip("\0")
                    value += value_size
                store += storage_size
        at += size
    return None


class Bootstrapper(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        Bootstrapper.requests.append(self.path)
        if self.path == "/MicrosoftEdgeWebview2Setup.exe":
            body = STANDIN.read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


class WindowsInstaller(unittest.TestCase):
    """One prefix for the whole sequence, in order, as one user's machine lives through it."""

    @classmethod
    def setUpClass(cls):
        cls.server = socketserver.TCPServer(("127.0.0.1", PORT), Bootstrapper)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.local = windows_env("LOCALAPPDATA")
        cls.roaming = windows_env("APPDATA")
        cls.instdir_win = cls.local + r"\Programs\Quillfen"
        cls.instdir = unix_path(cls.instdir_win)
        cls.user_root = unix_path(windows_env("USERPROFILE"))
        cls.temp = unix_path(windows_env("TEMP"))
        cls.standin_log = PREFIX / "standin-args.txt"
        os.environ["QF_STANDIN_LOG"] = r"Z:" + str(cls.standin_log).replace("/", "\\")
        cls.files_before = cls.user_files()
        cls.keys_before = set(reg_export("HKCU\\Software"))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    @classmethod
    def user_files(cls):
        # The temporary folder is left out: the uninstaller runs from a copy of itself there, which
        # Windows removes at the next restart (NSIS marks it so), since a running file cannot go.
        return {p for p in cls.user_root.rglob("*") if cls.temp not in p.parents and p != cls.temp}

    def assert_nothing_installed(self):
        self.assertFalse(self.instdir.exists(), "no program folder")
        self.assertIsNone(reg_values(CLASSES + r"\quillfen"), "no scheme key")
        self.assertIsNone(reg_values(AUMID_KEY), "no app user model id")
        self.assertIsNone(reg_values(UNINSTALL), "no uninstall entry")
        self.assertEqual(self.user_files() - self.files_before, set(), "no new file")

    def test_0_the_helper_runs_only_what_microsoft_signed(self):
        # The WebView2 SDK's loader carries Microsoft's own Authenticode signature: accepted. A
        # copy with one byte changed, the unsigned stand-in, and the stand-in signed by another
        # signer: refused, and deleted. (Wine's WinVerifyTrust does not hold a self-signed chain
        # against its roots, so under Wine the other signer is refused by its name; Windows
        # refuses it for its root already.)
        folder = PREFIX / "drive_c" / "qf-signatures"
        folder.mkdir()
        genuine = (BIN / "WebView2Loader.dll").read_bytes()
        tampered = bytearray(genuine)
        tampered[0x400] ^= 0xFF
        cases = {"genuine.dll": (genuine, 0), "tampered.dll": (bytes(tampered), 1),
                 "unsigned.exe": (STANDIN.read_bytes(), 1), "other-signer.exe": (OTHER_SIGNER.read_bytes(), 1)}
        try:
            for name, (data, expected) in cases.items():
                with self.subTest(name):
                    (folder / name).write_bytes(data)
                    status, _ = wine(HELPER, "verify-microsoft", "C:\\qf-signatures\\" + name)
                    self.assertEqual(status, expected)
                    self.assertEqual((folder / name).exists(), expected == 0, "a refused file is deleted")
        finally:
            shutil.rmtree(folder)

    def test_1_a_failed_download_of_the_runtime_is_reported_and_leaves_nothing(self):
        # The server answers 404; then a port where nothing listens.
        for setup, what in ((FAILING_SETUP, "a 404 answer"), (REFUSED_SETUP, "a refused connection")):
            with self.subTest(what):
                status, _ = wine(setup, "/S")
                self.assertEqual(status, 3, f"{what}: the setup ends with the download's failure code")
                self.assert_nothing_installed()
        self.assertIn("/missing-bootstrapper.exe", Bootstrapper.requests)

    def test_1b_an_unsigned_bootstrapper_is_deleted_not_run_and_nothing_is_installed(self):
        # The stand-in carries no signature; an installer that checks it (as every release does)
        # fetches it, refuses to run it, and ends as after a failed download.
        Bootstrapper.requests.clear()
        status, _ = wine(CHECKING_SETUP, "/S")
        self.assertEqual(Bootstrapper.requests, ["/MicrosoftEdgeWebview2Setup.exe"], "the stand-in was fetched")
        self.assertEqual(status, 3, "the setup ends with the runtime's failure code")
        self.assertFalse(self.standin_log.exists(), "the unsigned stand-in did not run")
        self.assertIsNone(reg_values(WEBVIEW2_USER_KEY), "no runtime was recorded")
        self.assert_nothing_installed()
        left = [p for p in (PREFIX / "drive_c").rglob("MicrosoftEdgeWebview2Setup.exe")]
        self.assertEqual(left, [], "the refused download is deleted")

    def test_2_a_missing_runtime_is_fetched_from_the_address_and_run_silently(self):
        Bootstrapper.requests.clear()
        status, seconds = wine(OLD_SETUP, "/S")
        TIMINGS["install (older version, runtime fetched)"] = seconds
        self.assertEqual(status, 0)
        self.assertEqual(Bootstrapper.requests, ["/MicrosoftEdgeWebview2Setup.exe"])
        line = self.standin_log.read_text().strip()
        self.assertTrue(line.endswith("MicrosoftEdgeWebview2Setup.exe\" /silent /install")
                        or line.endswith("MicrosoftEdgeWebview2Setup.exe /silent /install"), line)
        self.assertEqual(reg_values(UNINSTALL)["DisplayVersion"], "0.9.0")

    def test_3_an_upgrade_keeps_the_user_data_and_writes_everything(self):
        state_dir = unix_path(self.roaming + "\\" + IDENTIFIER)
        state_dir.mkdir(parents=True, exist_ok=True)
        state = state_dir / ".window-state.json"
        state.write_text('{"main":{"width":1000,"height":700,"x":40,"y":30}}')
        profile = unix_path(self.local + "\\" + IDENTIFIER) / "EBWebView" / "Local State"
        profile.parent.mkdir(parents=True, exist_ok=True)
        profile.write_text("{}")
        Bootstrapper.requests.clear()
        status, seconds = wine(SETUP, "/S")
        TIMINGS["install (upgrade, runtime present)"] = seconds
        self.assertEqual(status, 0)
        self.assertEqual(Bootstrapper.requests, [], "the runtime, now present, is not fetched again")
        self.assertEqual(state.read_text(), '{"main":{"width":1000,"height":700,"x":40,"y":30}}')
        self.assertTrue(profile.exists())

        # Files.
        self.assertEqual(sorted(p.name for p in self.instdir.iterdir()),
                         ["WebView2Loader.dll", "quillfen.exe", "quillfen.png", "uninstall.exe"])
        for name in ("quillfen.exe", "WebView2Loader.dll"):
            self.assertEqual((self.instdir / name).read_bytes(), (BIN / name).read_bytes(), name)

        # The scheme, as the shell's registrar writes it.
        exe = self.instdir_win + r"\quillfen.exe"
        self.assertEqual(reg_values(CLASSES + r"\quillfen"),
                         {"": "URL:pro.quillfen.desktop protocol", "URL Protocol": ""})
        self.assertEqual(reg_values(CLASSES + r"\quillfen\DefaultIcon"), {"": exe + ",0"})
        self.assertEqual(reg_values(CLASSES + r"\quillfen\shell\open\command"), {"": f'"{exe}" "%1"'})

        # The app user model id.
        aumid = reg_values(AUMID_KEY)
        self.assertEqual(aumid["DisplayName"], "Quillfen")
        self.assertTrue(unix_path(aumid["IconUri"]).is_file(), aumid)

        # The Start-menu shortcut and its id, from the link's bytes.
        programs = unix_path(self.roaming + r"\Microsoft\Windows\Start Menu\Programs")
        link = programs / "Quillfen.lnk"
        self.assertTrue(link.is_file(), sorted(p.name for p in programs.iterdir()))
        data = link.read_bytes()
        self.assertEqual(link_app_id(data), IDENTIFIER)
        self.assertIn("quillfen.exe".encode("utf-16-le"), data, "the link starts the shell")

        # Add/Remove Programs.
        entry = reg_values(UNINSTALL)
        self.assertEqual({k: entry.get(k) for k in ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                                                    "UninstallString", "NoModify", "NoRepair")},
                         {"DisplayName": "Quillfen", "DisplayVersion": "1.0.0", "Publisher": "Mara Lindqvist",
                          "DisplayIcon": exe + ",0", "UninstallString": f'"{self.instdir_win}\\uninstall.exe"',
                          "NoModify": 1, "NoRepair": 1})

    def test_3b_a_running_shell_is_waited_for_and_its_files_are_not_replaced(self):
        exe = self.instdir / "quillfen.exe"
        holder = subprocess.Popen(["wine", str(HOLDER), IDENTIFIER + "-sim", str(int(HOLD_SECONDS * 1000))],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        holder.stdout.close()
        ended = {}
        threading.Thread(target=lambda: ended.setdefault("at", (holder.wait(), time.time())[1]),
                         daemon=True).start()
        status, seconds = wine(SETUP, "/S")
        self.assertEqual(status, 0)
        self.assertIn("at", ended, "the setup ended before the running shell")
        # The setup keeps the files' own times; the inode's change time tells when it wrote them.
        self.assertGreaterEqual(exe.stat().st_ctime, ended["at"] - 0.5,
                                "the shell's files were replaced only after it ended")
        self.assertGreater(seconds, HOLD_SECONDS / 2)

    def test_4_uninstall_leaves_no_file_or_key_and_keeps_the_user_data(self):
        started = time.monotonic()
        status, _ = wine(self.instdir / "uninstall.exe", "/S")
        self.assertEqual(status, 0)
        # The uninstaller copies itself to the temporary folder and runs from there, so that it can
        # remove its own file: wait for the entry and the folder to go.
        deadline = time.monotonic() + 60
        while (self.instdir.exists() or reg_values(UNINSTALL)) and time.monotonic() < deadline:
            time.sleep(0.2)
        TIMINGS["uninstall"] = time.monotonic() - started
        self.assertFalse(self.instdir.exists())
        for key in (CLASSES + r"\quillfen", AUMID_KEY, UNINSTALL):
            self.assertIsNone(reg_values(key), key)
        self.assertFalse(unix_path(self.roaming + r"\Microsoft\Windows\Start Menu\Programs\Quillfen.lnk").exists())
        kept = {unix_path(self.roaming + "\\" + IDENTIFIER), unix_path(self.local + "\\" + IDENTIFIER)}
        new_files = {p for p in self.user_files() - self.files_before
                     if not any(p == k or k in p.parents for k in kept)}
        self.assertEqual(new_files, set(), "no file of the program stays")
        self.assertTrue((unix_path(self.roaming + "\\" + IDENTIFIER) / ".window-state.json").exists())
        # Keys: none below Software that was not there before, but the stand-in runtime's and the
        # keys that every Windows has (a fresh Wine prefix makes them on first use).
        new_keys = {k for k in set(reg_export("HKCU\\Software")) - self.keys_before
                    if "\\EdgeUpdate" not in k and k not in SYSTEM_KEYS
                    and not any(k == t or k.startswith(t + "\\") for t in SYSTEM_TREES)}
        self.assertEqual(new_keys, set())


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    for what, seconds in TIMINGS.items():
        print(f"windows-installer: {what}: {seconds:.1f} s")
    sys.exit(0 if result.wasSuccessful() else 1)

"""The harness checks itself: the recorders, the fixture server and a stand-in browser (WebKitGTK's
MiniBrowser) in the same session set-up the shell's tests use. When one of these fails, the fault
is in the test environment, not in the shell."""

import ssl
import threading
import time
import unittest
import urllib.error
import urllib.request

import dbus

from harness import E2ETest


class Recorders(E2ETest):
    def test_notifications_file_manager_and_default_handler_are_recorded(self):
        s = self.session(file_manager=True)
        bus = dbus.bus.BusConnection(s.env["DBUS_SESSION_BUS_ADDRESS"])
        notifications = dbus.Interface(
            bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
            "org.freedesktop.Notifications")
        self.assertIn("body", notifications.GetCapabilities())
        hints = {"desktop-entry": "pro.quillfen.desktop", "suppress-sound": dbus.Boolean(True),
                 "sound-name": "message-new-instant"}
        notifications.Notify("Quillfen", dbus.UInt32(0), "", "Title <&>", "Body", [], hints,
                             dbus.Int32(-1))
        file_manager = dbus.Interface(
            bus.get_object("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"),
            "org.freedesktop.FileManager1")
        file_manager.ShowItems(["file:///tmp/a.txt"], "")
        bus.close()

        [note] = s.wait_notifications(1, 5)
        self.assertEqual((note["app_name"], note["summary"], note["body"]),
                         ("Quillfen", "Title <&>", "Body"))
        self.assertEqual(note["hints"], {"desktop-entry": "pro.quillfen.desktop",
                                         "suppress-sound": True,
                                         "sound-name": "message-new-instant"})
        self.assertEqual(s.file_manager_calls()[0]["uris"], ["file:///tmp/a.txt"])

        folder = s.home / "Folder with space"
        folder.mkdir()
        for uri in ("https://example.org/a?b=c", "mailto:someone@example.org", folder.as_uri()):
            s.run_gio_open(uri)
        # GIO hands a local file to the %u of a desktop entry as its path.
        self.assertEqual(s.wait_opened(3, 10),
                         ["https://example.org/a?b=c", "mailto:someone@example.org", str(folder)])

    def test_fixture_server_routes_redirects_and_gates(self):
        s = self.session()
        context = ssl.create_default_context(cafile=str(self.config.cert))
        s.server.add_redirect("/away", "https://elsewhere.example/")
        s.server.add_page("/added", "<p>added</p>")
        gate = s.server.hold("/held")

        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        opener = urllib.request.build_opener(NoRedirect,
                                             urllib.request.HTTPSHandler(context=context))

        def get(path):
            try:
                with opener.open(s.server.origin + path, timeout=10) as r:
                    return r.status, r.read()
            except urllib.error.HTTPError as error:
                return error.code, error.headers.get("Location")

        self.assertEqual(get("/away"), (302, "https://elsewhere.example/"))
        self.assertEqual(get("/added"), (200, b"<p>added</p>"))
        self.assertEqual(get("/no/such/page")[0], 404)
        self.assertIn(b"Fixture app", get("/")[1])

        started = time.monotonic()
        threading.Timer(0.5, gate.release).start()
        self.assertEqual(get("/held")[0], 404)
        self.assertGreaterEqual(time.monotonic() - started, 0.45)
        self.assertEqual([r.route for r in s.server.requests()],
                         ["/away", "/added", "/no/such/page", "/", "/held"])


class StandIn(E2ETest):
    def test_stand_in_browser_reports_from_page_and_frame_and_closes(self):
        s = self.session(dark=True)
        browser = s.start_minibrowser(s.server.origin + "/")
        browser.wait_window("Fixture app", 30)
        top = s.server.wait_report("hello", 20, page="/")
        frame = s.server.wait_report("hello", 20, page="/frame.html")
        self.assertEqual((top["top"], frame["top"]), (True, False))
        # A plain browser has no desktop flag; the dark theme reaches the page's media queries.
        self.assertEqual((top["desktop"], frame["desktop"]), ("undefined", "undefined"))
        self.assertTrue(top["dark"])
        s.server.wait_report("stored", 10, page="/")
        self.assertGreater(browser.pss_kib(), 10_000)
        browser.close_window()
        self.assertEqual(browser.wait_exit(15), 0, s.log_tail(browser.proc.name))


if __name__ == "__main__":
    unittest.main()

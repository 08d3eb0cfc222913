#!/usr/bin/python3
"""Recording desktop services on the private session bus of one e2e test.

Owns org.freedesktop.Notifications (and, with --file-manager, org.freedesktop.FileManager1) and
appends one JSON object per call to the given log files. Prints READY once the names are owned.
With --never-answer the notification server records every call and answers none: a server that
has hung, as seen by its callers. A test clicks a notification with org.quillfen.E2E.InvokeAction
(id, action key) on the notification object, which emits ActionInvoked as a real server does.
Run with the system Python (python3-dbus, python3-gi); the harness starts and ends it.
"""

import argparse
import json
import sys
import time

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
FM_NAME = "org.freedesktop.FileManager1"
PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PORTAL_CHOOSER = "org.freedesktop.portal.FileChooser"
PORTAL_REQUEST = "org.freedesktop.portal.Request"
# The recorder's own interface, which only tests call.
TEST_NAME = "org.quillfen.E2E"
FM_PATH = "/org/freedesktop/FileManager1"


def plain(value):
    """D-Bus values as JSON values; byte arrays (image data) are summarised by their length."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.ByteArray) or (isinstance(value, dbus.Array)
                                             and value.signature == "y"):
        return {"bytes": len(value)}
    if isinstance(value, (dbus.Array, list, tuple, dbus.Struct)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")

    def write(self, record):
        record["time"] = time.time()
        self._file.write(json.dumps(record) + "\n")
        self._file.flush()


class Notifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, NOTIFY_PATH)
        self._log = log
        self._next_id = 1

    @dbus.service.method(NOTIFY_NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None):
        nid = int(replaces_id) or self._next_id
        self._next_id = max(self._next_id, nid) + 1
        self._log.write({"method": "Notify", "id": nid, "app_name": str(app_name),
                         "replaces_id": int(replaces_id), "app_icon": str(app_icon),
                         "summary": str(summary), "body": str(body), "actions": plain(actions),
                         "hints": plain(hints), "expire_timeout": int(expire_timeout),
                         "sender": str(sender)})
        return dbus.UInt32(nid)

    @dbus.service.method(NOTIFY_NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body", "sound", "actions", "persistence"], signature="s")

    @dbus.service.method(NOTIFY_NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("quillfen-e2e-recorder", "Quillfen tests", "1.0", "1.2")

    @dbus.service.method(NOTIFY_NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self._log.write({"method": "CloseNotification", "id": int(nid)})
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(NOTIFY_NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NOTIFY_NAME, signature="us")
    def ActionInvoked(self, nid, action_key):
        pass

    @dbus.service.method(TEST_NAME, in_signature="us", out_signature="")
    def InvokeAction(self, nid, action_key):
        """The test clicks notification `nid`: the server says so as a real one would."""
        self.ActionInvoked(dbus.UInt32(nid), action_key)


class SilentNotifications(dbus.service.Object):
    """Takes every call and never replies; the callers wait until their own time-outs."""

    def __init__(self, bus, log):
        super().__init__(bus, NOTIFY_PATH)
        self._log = log

    @dbus.service.method(NOTIFY_NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, reply, error):
        self._log.write({"method": "Notify", "summary": str(summary), "answered": False})

    @dbus.service.method(NOTIFY_NAME, in_signature="", out_signature="as",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        self._log.write({"method": "GetCapabilities", "answered": False})


class FileManager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, FM_PATH)
        self._log = log

    def _record(self, method, uris, startup_id):
        self._log.write({"method": method, "uris": [str(u) for u in uris],
                         "startup_id": str(startup_id)})

    @dbus.service.method(FM_NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self._record("ShowItems", uris, startup_id)

    @dbus.service.method(FM_NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self._record("ShowFolders", uris, startup_id)

    @dbus.service.method(FM_NAME, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        self._record("ShowItemProperties", uris, startup_id)


class ProxyResolverPortal(dbus.service.Object):
    """GIO asks the portal for proxies once it uses portals at all: no proxy."""

    @dbus.service.method("org.freedesktop.portal.ProxyResolver", in_signature="s",
                         out_signature="as")
    def Lookup(self, uri):
        return dbus.Array(["direct://"], signature="s")


class FileChooserPortal(ProxyResolverPortal):
    """org.freedesktop.portal.FileChooser as the desktop portal offers it: OpenFile records the
    request and answers, through the Request object the caller expects, with the files named in
    the answer file ({"uris": [...]}), or cancels when there is none."""

    def __init__(self, bus, log, answer_path):
        super().__init__(bus, PORTAL_PATH)
        self._bus = bus
        self._log = log
        self._answer_path = answer_path
        self._requests = []

    @dbus.service.method(PORTAL_CHOOSER, in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent_window, title, options, sender=None):
        token = str(options.get("handle_token", f"t{len(self._requests)}"))
        path = (f"{PORTAL_PATH}/request/{str(sender)[1:].replace('.', '_')}/{token}")
        self._log.write({"method": "OpenFile", "parent_window": str(parent_window),
                         "title": str(title), "options": plain(options)})
        request = PortalRequest(self._bus, path, str(sender))
        self._requests.append(request)
        try:
            with open(self._answer_path, encoding="utf-8") as answer:
                uris = json.load(answer).get("uris")
        except (OSError, ValueError):
            uris = None
        # The answer follows the method's reply, as with a real dialog.
        GLib.idle_add(lambda: request.answer(uris) and False)
        return dbus.ObjectPath(path)


class PortalRequest:
    """The Request object of one chooser. Its Response goes to the caller alone, as the portal
    sends it: GTK listens for it without a match rule on the bus."""

    def __init__(self, bus, path, caller):
        self._bus = bus
        self._path = path
        self._caller = caller

    def answer(self, uris):
        message = dbus.lowlevel.SignalMessage(self._path, PORTAL_REQUEST, "Response")
        message.set_destination(self._caller)
        if uris is None:
            message.append(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"), signature="ua{sv}")
        else:
            message.append(dbus.UInt32(0), dbus.Dictionary(
                {"uris": dbus.Array(uris, signature="s")}, signature="sv"), signature="ua{sv}")
        self._bus.send_message(message)
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--notifications", required=True, help="JSONL log of notification calls")
    parser.add_argument("--file-manager", help="JSONL log of FileManager1 calls (owns the name)")
    parser.add_argument("--never-answer", action="store_true",
                        help="the notification server records calls and answers none")
    parser.add_argument("--portal", help="JSONL log of file chooser portal calls (owns the name)")
    parser.add_argument("--portal-answer", help="JSON file with the chooser's answer: {uris: [...]}")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [dbus.service.BusName(NOTIFY_NAME, bus, do_not_queue=True),
            (SilentNotifications if args.never_answer else Notifications)(
                bus, Log(args.notifications))]
    if args.file_manager:
        keep += [dbus.service.BusName(FM_NAME, bus, do_not_queue=True),
                 FileManager(bus, Log(args.file_manager))]
    if args.portal:
        keep += [dbus.service.BusName(PORTAL_NAME, bus, do_not_queue=True),
                 FileChooserPortal(bus, Log(args.portal), args.portal_answer)]
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    print("READY", flush=True)
    loop.run()
    del keep


if __name__ == "__main__":
    sys.exit(main())

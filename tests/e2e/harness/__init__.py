"""End-to-end harness: the real shell in a real window under Xvfb, against a loopback HTTPS
fixture, on a private session bus, with recorders for what the shell hands to the desktop.

Quick start (a test module is a plain unittest module; CTest runs each with /usr/bin/python3):

    from harness import E2ETest

    class Splash(E2ETest):
        def test_window_title(self):
            s = self.session()                 # fresh world, ended after the test
            shell = s.start_shell()            # the quillfen executable, no arguments
            shell.wait_window("Quillfen")      # its visible window, by exact title
            s.server.wait_report("hello", 20, page="/")   # the app page has run its first script

Session(name, dark=False, screen=(1440, 900), file_manager=False, server=True,
        notifications_answer=True, display="x11", scale=1, portal=False)
    Everything one test needs, started in this order and ended in reverse by close() (also on
    failure; every wait is bounded):
    - fresh folders: .home, .config_home, .data_home, .cache_home, .runtime_dir (0700); the
      environment for children in .env has HOME and XDG_* pointing there, DISPLAY and
      DBUS_SESSION_BUS_ADDRESS of this session, GTK_THEME=Adwaita:dark when dark=True (WebKitGTK
      then answers prefers-color-scheme: dark);
    - Xvfb on a free display (.display) with openbox, so maximize, move and close work; scale=2
      sets GDK_SCALE=2 (give a screen twice as large). display="wayland" starts weston's headless
      backend instead (harness/wayland.py; --scale=scale), sets WAYLAND_DISPLAY and
      GDK_BACKEND=wayland, and has no DISPLAY: there is no seat (no input, no close button), the
      Shell's X window methods do not work, and the shell is ended with SIGTERM, which saves like
      a close;
    - a private session bus (no service activation) with a recording notification server
      (org.freedesktop.Notifications; with notifications_answer=False it records the calls and
      answers none, like a hung server), with file_manager=True, org.freedesktop.FileManager1,
      and with portal=True the desktop portal's file chooser (org.freedesktop.portal.Desktop;
      GTK uses it in a shell started with GTK_USE_PORTAL=1);
    - a recording default handler: recorder.desktop in $XDG_DATA_HOME/applications is the default
      for http, https, mailto, tel and inode/directory in $XDG_CONFIG_HOME/mimeapps.list;
    - the HTTPS fixture server (.server) on 127.0.0.1:QF_E2E_PORT with the test certificate.
    Processes:   start_shell(args=(), env=None) -> Shell;  start_minibrowser(url) -> Shell;
                 start(name, argv, env=None) -> Tracked (any other helper process);
                 start_bare_bus(name) -> address of one more session bus like the session's own,
                 with no recorder on it (for DBUS_SESSION_BUS_ADDRESS of a shell).
    Recorders:   notifications() -> [ {app_name, summary, body, hints: {...}, ...} ];
                 wait_notifications(count, timeout);  file_manager_calls() -> [ {method, uris} ];
                 invoke_notification_action(id, key="default") clicks a notification (the
                 server emits ActionInvoked); answer_file_chooser([Path] | None) sets what the
                 portal's chooser answers; portal_calls() -> [ {method, options, ...} ];
                 opened() -> [uri, ...] (arguments of the default handler); wait_opened(n, t);
                 run_gio_open(uri) opens a URI the way the shell does (GIO default handler).
    Files:       profile_dir ($XDG_DATA_HOME/pro.quillfen.desktop), window_state_file.
    Pictures:    screenshot(save_as=None) -> Image (whole screen or output; saved as PNG under
                 artifacts); Image.find_box(rgb) -> (x, y, w, h) of a page in one colour;
                 Image.region(x0, y0, x1, y1) -> raw bytes, to compare one area across shots.
    Logs:        .artifacts (QF_E2E_ARTIFACTS/<test>) holds every process's log, the recorder
                 logs and saved screenshots; log_tail("shell") for failure messages.
    QF_E2E_KEEP=1 keeps the temporary folders. Every process started here is ended by close(),
    at interpreter exit and on SIGTERM, and gets SIGTERM from the kernel should the test process
    die without cleaning up (PR_SET_PDEATHSIG).

Shell (returned by start_shell / start_minibrowser)
    wait_window(title="Quillfen", timeout=20) -> X window id (raises if the process exits first);
    title(); states() -> {"_NET_WM_STATE_MAXIMIZED_VERT", ...}; is_maximized();
    geometry() -> (x, y, w, h) of the client area; close_window() (as the close button does);
    wait_exit(timeout) -> exit status or None; stop(); pss_kib(), cpu_seconds() of its tree.

FixtureServer (session.server)
    Serves tests/e2e/fixture (GET / is index.html), never cacheable. Every request is recorded:
    requests(route=None) -> [Request(method, path, headers, time, body)];
    wait_request(route, timeout, since=0.0) -> Request.
    Pages report page-side facts by POSTing JSON to /report (fixture/report.js: qfReport(kind, data)
    and qfFacts(): desktop flag, internals type, dark, cookie, stored value, title, ...). Every
    page that includes report.js also reports "load".
    reports(kind=None, page=None) -> [dict]; wait_report(kind, timeout, page=None, since=0.0).
    Routes from a test: add_page(path, body, content_type, headers); add_redirect(path, location,
    status=302); add_route(path, handler(Request) -> Response(status, body, content_type,
    headers)); hold(path) -> Gate: responses to path wait until gate.release() (at most 30 s).
    A Response whose headers give its own Content-Length is sent as it is and its connection
    closed after the body: announcing more than the body is a response cut short. A body given as
    an iterator of byte strings is written piece by piece, each flushed (a body that trickles).
    cut_handshakes(window=0.5): the next connection, and any within `window` s of it, is closed
    in the middle of its TLS handshake (a restarting server); .cuts lists when.
    origin -> "https://localhost:<port>". Times are time.monotonic().

RecordingServer(host="127.0.0.2", tls=None) (harness/recording_server.py): another site on
    loopback that answers and records every connection and request with its body; a test ends it
    with close(). .origin, connections(), requests(), wait_connection(timeout).

display.request_close(display, window) and display.set_maximized(display, window, on) ask the
window manager (EWMH client messages to the root window) to close or (un)maximize an X window, as
its buttons do; display.x_command(env, tool, *args) runs an X tool such as xprop on the session's
display.

accessibility.enable(session) before start_shell lets the shell join the session's accessibility
bus; accessibility.menu_items(session, pid) -> labels of the menu items on screen (context menus).

look.splash_problems(image, client_rect, "light" | "dark") -> [] when the splash page's look
(background, glow, wordmark, logo and bar colours) is right; otherwise what is wrong.

E2ETest (unittest.TestCase): self.session(**kwargs) makes a Session that ends with the test;
self.config (paths from the environment); require_shell() skips when no shell was built.

Environment (set by tests/e2e/CMakeLists.txt): QF_E2E_SHELL, QF_E2E_PORT, QF_E2E_CERT, QF_E2E_KEY,
QF_E2E_FIXTURE, QF_E2E_ARTIFACTS.
"""

from .fixture_server import FixtureServer, Gate, Request, Response
from .image import Image
from .procs import Tracked, wait_until
from .recording_server import RecordingServer
from .session import APP_ID, Config, Session, Shell
from .testcase import E2ETest

__all__ = ["APP_ID", "Config", "E2ETest", "FixtureServer", "Gate", "Image", "RecordingServer", "Request", "Response",
           "Session", "Shell", "Tracked", "wait_until"]

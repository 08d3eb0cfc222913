"""The Wayland side of a session: weston's headless backend as the compositor, screenshots.

weston renders with pixman (the headless backend renders nothing without it) and runs with
--debug, which offers the screenshooter protocol; weston.ini turns off the panel, the on-screen
keyboard and Xwayland, so only the desktop shell's helper runs beside it. The headless backend has
no seat: GTK prints a few "gdk_seat_get_keyboard" criticals at start, and nothing can be typed or
clicked. The compositor places windows; no client can read or set a window's position.
"""

from __future__ import annotations

import subprocess
import tempfile
from pathlib import Path

from .image import Image

COMMAND_TIMEOUT = 20.0
SOCKET = "wl-qf"

WESTON_INI = """[core]
idle-time=0
xwayland=false

[shell]
panel-position=none
background-color=0xff303030
locking=false

[input-method]
path=/bin/true
"""


def weston_argv(config: Path, screen: tuple[int, int], scale: int) -> list[str]:
    width, height = screen
    return ["weston", "-c", str(config), "--backend=headless-backend.so", "--use-pixman",
            f"--socket={SOCKET}", f"--width={width}", f"--height={height}", f"--scale={scale}",
            "--debug"]


def screenshot(env: dict[str, str]) -> Image:
    """The whole output. weston-screenshooter names its file after the second it was taken, so
    each shot gets a folder of its own."""
    with tempfile.TemporaryDirectory(prefix="qf-shot-") as folder:
        done = subprocess.run(["weston-screenshooter"], env=env, cwd=folder, capture_output=True,
                              timeout=COMMAND_TIMEOUT)
        shots = list(Path(folder).glob("*.png"))
        if done.returncode != 0 or len(shots) != 1:
            raise RuntimeError("weston-screenshooter failed "
                               f"({done.returncode}): {done.stderr.decode(errors='replace').strip()}")
        ppm = subprocess.run(["convert", str(shots[0]), "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=COMMAND_TIMEOUT, check=True)
    return Image.from_ppm(ppm.stdout)

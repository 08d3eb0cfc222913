#!/usr/bin/python3
"""Runs the shell without a display: Xvfb, openbox and a private session bus from the e2e harness,
fresh HOME and XDG folders. Waits until the demo page has loaded (the demo server logs it), takes
a screenshot, and ends everything it started."""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import Config, Session, wait_until  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True, type=Path)
    parser.add_argument("--server-log", required=True, type=Path)
    parser.add_argument("--screenshot", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path, help="folder for logs")
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("args", nargs="*", help="arguments for the shell")
    args = parser.parse_args()

    config = Config(shell=args.shell, port=0, cert=Path(), key=Path(), fixture=Path(),
                    artifacts=args.work)
    loaded_before = args.server_log.read_text().count("page loaded")
    with Session("run", server=False, config=config) as session:
        shell = session.start_shell(args.args)
        try:
            shell.wait_window("Quillfen", args.timeout)
            wait_until(lambda: args.server_log.read_text().count("page loaded") > loaded_before,
                       args.timeout, 0.2, "the demo page to load")
        except (TimeoutError, RuntimeError) as error:
            print(f"run: {error}\nshell log:\n{session.log_tail('shell')}", file=sys.stderr)
            return 1
        # The first paint can trail the load event by seconds under software rendering: wait for
        # a window that shows more than a blank page.
        time.sleep(2)
        x, y, w, h = shell.geometry()

        def painted():
            image = session.screenshot()
            colours = {image.pixel(px, py) for px in range(x, x + w, 16)
                       for py in range(y, y + h, 16)}
            return image if len(colours) > 12 else None
        try:
            image = wait_until(painted, 30, 0.5, "the page to paint")
        except TimeoutError:
            image = session.screenshot()
        image.save_png(args.screenshot)
        print(f"run: screenshot saved to {args.screenshot}")
        shell.close_window()
        shell.wait_exit(15)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Two processes save the window-state file at the same time, in a tight loop, while a third reads
it as fast as it can: every read must be one whole state file, never a mix of the two writers.

    concurrent_saves.py PATH_OF_state-save-flood [SECONDS]
"""

import subprocess
import sys
import tempfile

WRITERS = 2


def main() -> int:
    flood = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    with tempfile.TemporaryDirectory(prefix="qf-concurrent-saves-") as folder:
        writers = [subprocess.Popen([flood, folder], stdout=subprocess.PIPE, text=True)
                   for _ in range(WRITERS)]
        try:
            for writer in writers:
                if writer.stdout.readline().strip() != "saving":
                    print(f"a writer did not start (status {writer.wait(10)})")
                    return 1
            watch = subprocess.run([flood, "--watch", folder, str(seconds)], capture_output=True,
                                   text=True, timeout=seconds + 60)
            # A writer that stopped on its own hit a failed save.
            stopped = [w.poll() for w in writers if w.poll() is not None]
        finally:
            for writer in writers:
                writer.kill()
                writer.wait(10)
    print(watch.stdout.strip(), watch.stderr.strip())
    if stopped:
        print(f"writers stopped early with status {stopped}")
        return 1
    return watch.returncode


if __name__ == "__main__":
    sys.exit(main())

"""What the shell's benchmarks share: the arguments naming the release build and the loopback
fixture (bench/*/run.sh builds the shell for it), the e2e harness's configuration made from them,
and the quantile they report. Importing it also makes the harness (tests/e2e/harness) importable.
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Config  # noqa: E402


def arguments(description: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--shell", type=Path, default=ROOT / "build/bench/src/main/quillfen")
    parser.add_argument("--cert", type=Path, default=ROOT / "build/test-cert/cert.pem")
    parser.add_argument("--key", type=Path, default=ROOT / "build/test-cert/key.pem")
    parser.add_argument("--port", type=int, default=47443)
    return parser


def fixture_config(args: argparse.Namespace, artifacts: str) -> Config:
    """The harness's configuration for the shell of `args`, keeping its artifacts in `artifacts`
    (relative to the repository)."""
    return Config(shell=args.shell, port=args.port, cert=args.cert, key=args.key,
                  fixture=ROOT / "tests/e2e/fixture", artifacts=ROOT / artifacts)


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]

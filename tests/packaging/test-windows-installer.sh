#!/usr/bin/env bash
# The Windows installer under Wine, silently (CI runs it after scripts/build-windows.sh): builds
# the installer (scripts/package-windows.sh) and, for the test, three more of the same sources, all
# pointing the WebView2 bootstrapper's download at loopback: an older version (0.9.0) that fetches
# a stand-in bootstrapper (webview2_standin.cpp), one whose address answers 404, and one whose port
# refuses; and a stand-in of a running shell (mutex_holder.cpp); then runs windows_installer_check.py on Xvfb in a fresh Wine prefix, removed afterwards.
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"
started=$SECONDS

bash scripts/package-windows.sh
version=$(/usr/bin/python3 -c 'import json; print(json.load(open("config/shell.json"))["version"])')
setup=$QF_ROOT/build/packages/Quillfen-Setup-$version.exe

work=$QF_ROOT/build/packages/windows/test
mkdir -p "$work"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -Wall -Wextra -Werror -municode -mwindows -static \
  tests/packaging/webview2_standin.cpp -o "$work/webview2-standin.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -Wall -Wextra -Werror -municode -static \
  tests/packaging/mutex_holder.cpp -o "$work/mutex-holder.exe"
# A free port for the loopback server, and one where nothing listens.
read -r port refused < <(/usr/bin/python3 -c '
import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
base=http://127.0.0.1:$port
bash scripts/package-windows.sh -DQF_VERSION=0.9.0 -DQF_OUTFILE="$work/old-setup.exe" \
  -DQF_WEBVIEW2_BOOTSTRAPPER_URL="$base/MicrosoftEdgeWebview2Setup.exe" >/dev/null
bash scripts/package-windows.sh -DQF_OUTFILE="$work/failing-setup.exe" \
  -DQF_WEBVIEW2_BOOTSTRAPPER_URL="$base/missing-bootstrapper.exe" >/dev/null
bash scripts/package-windows.sh -DQF_OUTFILE="$work/refused-setup.exe" \
  -DQF_WEBVIEW2_BOOTSTRAPPER_URL="http://127.0.0.1:$refused/MicrosoftEdgeWebview2Setup.exe" >/dev/null

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-setup-wine.XXXXXX")
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

status=0
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -e
  wineserver -p >/dev/null 2>&1
  wineboot --init >/dev/null 2>&1
  echo "test-windows-installer: Wine prefix ready in $SECONDS s"
  timeout 600 /usr/bin/python3 "$0" "$@"
' tests/packaging/windows_installer_check.py "$work/old-setup.exe" "$setup" "$work/failing-setup.exe" \
  "$work/refused-setup.exe" "$work/webview2-standin.exe" "$work/mutex-holder.exe" "$port" "$QF_ROOT/build/windows/bin" || status=$?
echo "test-windows-installer: $(basename "$setup"): $(stat -c %s "$setup") bytes"
echo "test-windows-installer: finished in $((SECONDS - started)) s with status $status"
exit "$status"

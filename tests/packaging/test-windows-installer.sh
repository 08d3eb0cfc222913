#!/usr/bin/env bash
# The Windows installer under Wine, silently (CI runs it after scripts/build-windows.sh): builds
# the installer (scripts/package-windows.sh) and, for the test, four more of the same sources, all
# pointing the WebView2 bootstrapper's download at loopback: an older version (0.9.0) that fetches
# a stand-in bootstrapper (webview2_standin.cpp, unsigned) and runs it with the signature check
# off, one with the check on that must refuse that stand-in, one whose address answers 404, and
# one whose port refuses; and a stand-in of a running shell (mutex_holder.cpp); then runs
# windows_installer_check.py on Xvfb in a fresh Wine prefix, removed afterwards. First, the
# addresses that the build must refuse.
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"
started=$SECONDS

# Refused at build time: plain http to another host, an address hiding its host behind user info,
# and the signature check turned off for an address that is not loopback.
for refused_args in "-DQF_WEBVIEW2_BOOTSTRAPPER_URL=http://go.microsoft.com/fwlink/p/?LinkId=2124703" \
  "-DQF_WEBVIEW2_BOOTSTRAPPER_URL=http://127.0.0.1@example.com/setup.exe" \
  "-DQF_WEBVIEW2_BOOTSTRAPPER_URL=https://example.com/setup.exe -DQF_WEBVIEW2_SKIP_SIGNATURE_CHECK=1" \
  "-DQF_WEBVIEW2_SKIP_SIGNATURE_CHECK=1"; do
  # shellcheck disable=SC2086 # two defines in one case
  answer=$(bash scripts/package-windows.sh $refused_args -DQF_OUTFILE=/dev/null/refused.exe 2>&1) && built=0 || built=$?
  if ((built != 2)) || [[ $answer != *"package-windows: QF_WEBVIEW2_BOOTSTRAPPER_URL="* ]]; then
    echo "test-windows-installer: the build did not refuse $refused_args (status $built): $answer" >&2
    exit 1
  fi
done
echo "test-windows-installer: non-https and unchecked non-loopback addresses are refused at build time"

bash scripts/package-windows.sh
version=$(/usr/bin/python3 -c 'import json; print(json.load(open("config/shell.json"))["version"])')
setup=$QF_ROOT/build/packages/Quillfen-Setup-$version.exe

work=$QF_ROOT/build/packages/windows/test
mkdir -p "$work"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -Wall -Wextra -Werror -municode -mwindows -static \
  tests/packaging/webview2_standin.cpp -o "$work/webview2-standin.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -Wall -Wextra -Werror -municode -static \
  tests/packaging/mutex_holder.cpp -o "$work/mutex-holder.exe"
# The stand-in, signed by another signer than Microsoft (a certificate made here, self-signed, that
# names itself after the project), for the helper's signature check.
signing=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-signing.XXXXXX")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/O=Quillfen/CN=Quillfen test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
rm -f "$work/other-signer.exe"
osslsigncode sign -certs "$signing/cert.pem" -key "$signing/key.pem" -in "$work/webview2-standin.exe" \
  -out "$work/other-signer.exe" >/dev/null
rm -rf "$signing"
# A free port for the loopback server, and one where nothing listens.
read -r port refused < <(/usr/bin/python3 -c '
import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
base=http://127.0.0.1:$port
bash scripts/package-windows.sh -DQF_VERSION=0.9.0 -DQF_OUTFILE="$work/old-setup.exe" \
  -DQF_WEBVIEW2_BOOTSTRAPPER_URL="$base/MicrosoftEdgeWebview2Setup.exe" -DQF_WEBVIEW2_SKIP_SIGNATURE_CHECK=1 >/dev/null
bash scripts/package-windows.sh -DQF_OUTFILE="$work/checking-setup.exe" \
  -DQF_WEBVIEW2_BOOTSTRAPPER_URL="$base/MicrosoftEdgeWebview2Setup.exe" >/dev/null
bash scripts/package-windows.sh -DQF_OUTFILE="$work/failing-setup.exe" \
  -DQF_WEBVIEW2_BOOTSTRAPPER_URL="$base/missing-bootstrapper.exe" >/dev/null
bash scripts/package-windows.sh -DQF_OUTFILE="$work/refused-setup.exe" \
  -DQF_WEBVIEW2_BOOTSTRAPPER_URL="http://127.0.0.1:$refused/MicrosoftEdgeWebview2Setup.exe" >/dev/null

qf_wine_prefix quillfen-setup-wine
status=0
qf_wine_run test-windows-installer 1280x800x24 timeout 600 /usr/bin/python3 \
  tests/packaging/windows_installer_check.py "$work/old-setup.exe" "$setup" "$work/failing-setup.exe" \
  "$work/refused-setup.exe" "$work/checking-setup.exe" "$work/webview2-standin.exe" \
  "$QF_ROOT/build/packages/windows/qf-setup-helper.exe" "$work/other-signer.exe" "$work/mutex-holder.exe" "$port" "$QF_ROOT/build/windows/bin" || status=$?
echo "test-windows-installer: $(basename "$setup"): $(stat -c %s "$setup") bytes"
echo "test-windows-installer: finished in $((SECONDS - started)) s with status $status"
exit "$status"

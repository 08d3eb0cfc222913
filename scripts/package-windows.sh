#!/usr/bin/env bash
# Builds the Windows installer, build/packages/Quillfen-Setup-<version>.exe, with NSIS (makensis),
# from the Windows build (scripts/build-windows.sh: build/windows/bin). Per user, 64-bit; see
# packaging/windows/installer.nsi. Extra arguments are NSIS defines of the installer:
#
#   bash scripts/package-windows.sh
#   bash scripts/package-windows.sh -DQF_WEBVIEW2_BOOTSTRAPPER_URL=http://127.0.0.1:8123/setup.exe \
#     -DQF_OUTFILE=/tmp/Setup.exe
#
# QF_WEBVIEW2_BOOTSTRAPPER_URL is where a machine without the WebView2 runtime fetches Microsoft's
# bootstrapper (default below): an https address, or plain http to loopback (127.0.0.1, localhost,
# [::1]) for the tests. Before running what it fetched, the installer checks its Authenticode
# signature and that Microsoft Corporation signed it. QF_WEBVIEW2_SKIP_SIGNATURE_CHECK=1 turns that
# check off, for the tests' unsigned stand-in, and is refused unless the address is loopback.
# QF_OUTFILE is the installer's path; QF_VERSION the version it shows and records (default:
# config/shell.json's, which the executable carries too).
# On the way it builds two small programs: the installer's helper (packaging/windows/
# setup_helper.cpp, for the target) and the generator of the installer's include of the shell's
# own constants (tools/gen_installer_defines.cpp, for this machine).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$QF_ROOT"
# Microsoft's evergreen bootstrapper of the WebView2 runtime.
bootstrapper_url=https://go.microsoft.com/fwlink/p/?LinkId=2124703

for arg in "$@"; do
  if [[ $arg != -D?*=* ]]; then
    echo "package-windows: arguments are NSIS defines (-DNAME=value), got '$arg'" >&2
    exit 2
  fi
done

# Where the runtime comes from decides what the installer runs, so the address is checked before
# anything is built: https, or http to loopback; the signature check is off only for loopback.
# The address must stay within what every URL parser reads alike (no user info, backslash, space).
url=$bootstrapper_url
skip_signature=""
for arg in "$@"; do
  case $arg in
    -DQF_WEBVIEW2_BOOTSTRAPPER_URL=*) url=${arg#-DQF_WEBVIEW2_BOOTSTRAPPER_URL=} ;;
    -DQF_WEBVIEW2_SKIP_SIGNATURE_CHECK=*) skip_signature=${arg#-DQF_WEBVIEW2_SKIP_SIGNATURE_CHECK=} ;;
  esac
done
/usr/bin/python3 - "$url" "$skip_signature" <<'PY' || exit 2
import sys
from urllib.parse import urlsplit
url, skip = sys.argv[1], sys.argv[2]
def refuse(why):
    sys.exit(f"package-windows: QF_WEBVIEW2_BOOTSTRAPPER_URL={url!r}: {why}")
if any(c in url for c in '\\ \t\n"$`') or not url.isascii():
    refuse("not a plain address")
parts = urlsplit(url)
if "@" in parts.netloc or not parts.hostname:
    refuse("an address with a host and no user info is needed")
loopback = parts.hostname in ("127.0.0.1", "localhost", "::1")
if parts.scheme != "https" and not (parts.scheme == "http" and loopback):
    refuse("the runtime's installer is fetched over https (plain http only from loopback)")
if skip not in ("", "1"):
    sys.exit(f"package-windows: QF_WEBVIEW2_SKIP_SIGNATURE_CHECK is 1 or absent, got {skip!r}")
if skip and not loopback:
    refuse("the signature check is turned off only for a loopback address (127.0.0.1, localhost, [::1])")
PY

bin=$QF_ROOT/build/windows/bin
if [[ ! -f $bin/quillfen.exe || ! -f $bin/WebView2Loader.dll ]]; then
  echo "package-windows: no Windows build in $bin; run scripts/build-windows.sh first" >&2
  exit 1
fi
bash scripts/install-deps.sh scripts/packages-windows.txt
bash scripts/install-deps.sh scripts/packages-packaging.txt

work=$QF_ROOT/build/packages/windows
mkdir -p "$work"
# The identity, from the one configuration the shell is built from.
IFS=$'\t' read -r display_name version identifier publisher scheme < <(/usr/bin/python3 - config/shell.json <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
fields = [c["displayName"], c["version"], c["identifier"], c["package"]["authors"],
          c["plugins"]["deep-link"]["desktop"]["schemes"][0]]
for f in fields:
    if not f or any(ch in f for ch in '"$`\t\n'):
        sys.exit(f"config/shell.json: {f!r} cannot go into the installer as it is")
print("\t".join(fields))
PY
)

# The include of the shell's own constants, made by a program that compiles them in.
g++ -std=c++23 -O1 -Wall -Wextra -Werror -I src tools/gen_installer_defines.cpp -o "$work/qf-gen-installer-defines"
"$work/qf-gen-installer-defines" "$identifier" "$scheme" "$work/shell-defines.nsh"

# The helper, for the target, with its runtime linked in.
helper=$work/qf-setup-helper.exe
if [[ ! -f $helper || packaging/windows/setup_helper.cpp -nt $helper ]]; then
  x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -Wall -Wextra -Werror -municode -static \
    packaging/windows/setup_helper.cpp -o "$helper" -lole32 -luuid -lpropsys -lwinhttp -lshlwapi -lwintrust -lcrypt32
fi

outfile=""
defines=()
for arg in "$@"; do
  case $arg in
    -DQF_VERSION=*) version=${arg#-DQF_VERSION=} ;;
    -DQF_OUTFILE=*) outfile=${arg#-DQF_OUTFILE=} ;;
    -DQF_WEBVIEW2_BOOTSTRAPPER_URL=*) bootstrapper_url=${arg#-DQF_WEBVIEW2_BOOTSTRAPPER_URL=} ;;
    *) defines+=("$arg") ;;
  esac
done
[[ -n $outfile ]] || outfile=$QF_ROOT/build/packages/$display_name-Setup-$version.exe
mkdir -p "$(dirname "$outfile")"

started=$SECONDS
makensis -V2 -WX -INPUTCHARSET UTF8 \
  "-DQF_BIN=$bin" "-DQF_HELPER=$helper" "-DQF_DEFINES=$work/shell-defines.nsh" \
  "-DQF_ICON=$QF_ROOT/icons/icon.ico" "-DQF_TOAST_ICON=$QF_ROOT/icons/hicolor/256x256.png" \
  "-DQF_DISPLAY_NAME=$display_name" "-DQF_VERSION=$version" "-DQF_IDENTIFIER=$identifier" \
  "-DQF_PUBLISHER=$publisher" "-DQF_WEBVIEW2_BOOTSTRAPPER_URL=$bootstrapper_url" \
  "-DQF_OUTFILE=$outfile" "${defines[@]}" packaging/windows/installer.nsi
echo "package-windows: $outfile ($(stat -c %s "$outfile") bytes, made in $((SECONDS - started)) s)"

#!/usr/bin/env bash
# Runs the three checkers on a built Debian package and fails on any error or warning:
#   lintian (the package's overrides, each justified in debian/, apply), desktop-file-validate on
#   its desktop entry, appstreamcli validate --no-net on its metainfo.
#
#   tests/packaging/check-deb.sh build/packages/quillfen-desktop_<version>_amd64.deb
set -euo pipefail

deb=$(realpath "$1")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
status=0

echo "check-deb: lintian $(basename "$deb")"
# Lintian refuses to run as root without this; it only reads the package.
lintian --allow-root --fail-on error,warning --pedantic --info "$deb" || status=1

for entry in "$unpacked"/usr/share/applications/*.desktop; do
  echo "check-deb: desktop-file-validate ${entry#"$unpacked"}"
  out=$(desktop-file-validate "$entry" 2>&1) || status=1
  # Hints are printed with a zero exit status; they count as findings too.
  if [[ -n $out ]]; then
    echo "$out"
    status=1
  fi
done

for metainfo in "$unpacked"/usr/share/metainfo/*.xml; do
  echo "check-deb: appstreamcli validate --no-net ${metainfo#"$unpacked"}"
  out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || status=1
  echo "$out"
  grep -qE '^(E|W):' <<<"$out" && status=1
done

((status == 0)) && echo "check-deb: no findings"
exit "$status"

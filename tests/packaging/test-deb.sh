#!/usr/bin/env bash
# The Debian package, built, checked, installed, run and removed on this machine (CI runs it):
#   1. builds the release flavour (scripts/package-deb.sh) and runs the checkers on it
#      (check-deb.sh: lintian, desktop-file-validate, appstreamcli);
#   2. builds the test flavour for the loopback fixture (its address, port and certificate),
#      installs it with `apt-get install ./<package>.deb`, and runs installed_deb_check.py with the
#      e2e harness against /usr/bin/quillfen;
#   3. purges the package and checks that no file it had installed (dpkg -L) is left.
# The package is purged at the end whatever happened. Needs root (apt-get).
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$QF_ROOT/scripts/lib.sh"
cd "$QF_ROOT"
started=$SECONDS
package=quillfen-desktop
apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive

status=0
step() { echo "test-deb: $* ($((SECONDS - started)) s)"; }

# 1. The release flavour and its checkers.
step "release package"
bash scripts/package-deb.sh
release_deb=$(ls build/packages/${package}_*_amd64.deb)
bash tests/packaging/check-deb.sh "$release_deb" || status=1

# 2. The test flavour, for a port reserved for this run like scripts/test.sh reserves its own.
qf_make_cert "$QF_ROOT/build/test-cert"
qf_reserve_test_port "$QF_ROOT/build/packages/tree-test/$package/obj-x86_64-linux-gnu"
step "test package for port $QF_TEST_PORT"
QUILLFEN_PACKAGE_FLAVOUR=test qf_without_lock bash scripts/package-deb.sh \
  -DQUILLFEN_APP_URL="https://localhost:$QF_TEST_PORT" -DQUILLFEN_TRUSTED_CERT="$QF_ROOT/build/test-cert/cert.pem"
test_deb=$(ls "$QF_ROOT"/build/packages/test/${package}_*_amd64.deb)

purge() { "${apt[@]}" purge "$package" >/dev/null; }
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -q installed; then
  step "removing an installed $package left from an earlier run"
  purge
fi
trap 'purge 2>/dev/null || true' EXIT
step "apt-get install $test_deb"
"${apt[@]}" install "$test_deb"
dpkg -L "$package" >"$QF_ROOT/build/packages/test/installed-files.txt"

artifacts=$QF_ROOT/build/packages/test/artifacts
rm -rf "$artifacts"
step "installed_deb_check.py"
QF_E2E_SHELL=/usr/bin/quillfen QF_E2E_PORT=$QF_TEST_PORT QF_E2E_CERT=$QF_ROOT/build/test-cert/cert.pem \
  QF_E2E_KEY=$QF_ROOT/build/test-cert/key.pem QF_E2E_FIXTURE=$QF_ROOT/tests/e2e/fixture \
  QF_E2E_ARTIFACTS=$artifacts \
  qf_without_lock timeout 300 /usr/bin/python3 tests/packaging/installed_deb_check.py || status=1

# 3. Purge, then nothing of the package stays: every file and link is gone, and a folder that is
# left belongs to another package.
step "apt-get purge $package"
"${apt[@]}" purge "$package"
trap - EXIT
left=0
while IFS= read -r path; do
  [[ $path == /. ]] && continue
  if [[ -L $path || -f $path ]]; then
    echo "test-deb: left after purge: $path" >&2
    left=1
  elif [[ -d $path ]] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    echo "test-deb: folder left after purge, owned by no package: $path" >&2
    left=1
  fi
done <"$QF_ROOT/build/packages/test/installed-files.txt"
if ((left)); then
  status=1
else
  echo "test-deb: purge left none of the $(wc -l <"$QF_ROOT/build/packages/test/installed-files.txt") paths behind"
fi

for deb in "$release_deb" "$test_deb"; do
  echo "test-deb: $(basename "$(dirname "$deb")")/$(basename "$deb"): $(stat -c %s "$deb") bytes"
done
step "finished with status $status"
exit "$status"

#!/usr/bin/env bash
# Builds the Debian package of the shell (debian/, debhelper's CMake support) into build/packages/.
# Extra arguments are CMake definitions of the build; with none, it is the release flavour for the
# release app address:
#
#   bash scripts/package-deb.sh                      # build/packages/quillfen-desktop_<v>_amd64.deb
#   QUILLFEN_PACKAGE_FLAVOUR=test bash scripts/package-deb.sh \
#     -DQUILLFEN_APP_URL=https://localhost:47443 -DQUILLFEN_TRUSTED_CERT=$PWD/build/test-cert/cert.pem
#                                                    # build/packages/test/quillfen-desktop_<v>_amd64.deb
#
# A flavour other than "release" goes into its own folder, build/packages/<flavour>/ (default
# "custom" when definitions are given). Installs the packages it needs (scripts/packages.txt,
# scripts/packages-packaging.txt). The sources are copied into build/packages/tree-<flavour>, which
# is kept, so that a later run rebuilds only what changed; dpkg-buildpackage writes beside it.
# The package is not checked here: tests/packaging/check-deb.sh runs the checkers.
set -euo pipefail

QF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$QF_ROOT"

for arg in "$@"; do
  if [[ $arg != -D* ]]; then
    echo "package-deb: arguments are CMake definitions (-DVAR=value), got '$arg'" >&2
    exit 2
  fi
done
flavour=${QUILLFEN_PACKAGE_FLAVOUR:-}
if [[ -z $flavour ]]; then
  flavour=release
  (($# == 0)) || flavour=custom
fi
if [[ ! $flavour =~ ^[a-z0-9-]+$ ]]; then
  echo "package-deb: QUILLFEN_PACKAGE_FLAVOUR must be lower-case letters, digits and '-'" >&2
  exit 2
fi
if [[ $flavour == release && $# -gt 0 ]]; then
  echo "package-deb: the release flavour takes no CMake definitions" >&2
  exit 2
fi

bash scripts/install-deps.sh
bash scripts/install-deps.sh scripts/packages-packaging.txt

packages=$QF_ROOT/build/packages
out=$packages
[[ $flavour == release ]] || out=$packages/$flavour
tree=$packages/tree-$flavour
source=$tree/quillfen-desktop
mkdir -p "$source" "$out"
started=$SECONDS

# The work tree without what git ignores; the package build's own files in the copy (its build
# folder obj-*, with its time stamps, so that ninja rebuilds only what changed) are kept.
rsync -a --delete --exclude=/.git --filter=':- .gitignore' --exclude='/obj-*/' \
  --exclude=/debian/.debhelper/ --exclude=/debian/quillfen-desktop/ --exclude=/debian/files \
  --exclude='/debian/*.substvars' --exclude=/debian/debhelper-build-stamp ./ "$source/"

# Definitions reach the build through the environment (debian/rules: QUILLFEN_CMAKE_ARGS);
# each one is quoted for make's shell.
cmake_args=""
for arg in "$@"; do
  cmake_args+=" $(printf '%q' "$arg")"
done
echo "package-deb: flavour $flavour${cmake_args:+ with$cmake_args}"
rm -f "$tree"/*.deb "$tree"/*.ddeb "$tree"/*.changes "$tree"/*.buildinfo
(cd "$source" && QUILLFEN_CMAKE_ARGS=$cmake_args DEB_BUILD_OPTIONS="parallel=2 noddebs" \
  dpkg-buildpackage -b -us -uc -nc)

shopt -s nullglob
debs=("$tree"/*.deb)
if ((${#debs[@]} != 1)); then
  echo "package-deb: expected one package, found ${#debs[@]}" >&2
  exit 1
fi
rm -f "$out"/quillfen-desktop_*.deb
mv "${debs[0]}" "$out/"
deb=$out/$(basename "${debs[0]}")
echo "package-deb: $deb ($(stat -c %s "$deb") bytes, built in $((SECONDS - started)) s)"

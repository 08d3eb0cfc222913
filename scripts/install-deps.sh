#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt (or of the list file given as the argument)
# that are missing. A second run that finds everything installed returns at once, without touching
# apt.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=${1:-$here/packages.txt}
read -r -a packages <<<"$(sed -e 's/#.*//' "$list" | tr '\n' ' ')"

# One query for all: installed packages print "name installed"; unknown ones print nothing.
declare -A installed=()
while read -r name status; do
  [[ $status == installed ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -n ${installed[$package]:-} ]] || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q "${missing[@]}"
else
  echo "install-deps: all ${#packages[@]} packages present"
fi

if [[ $list != "$here/packages.txt" ]]; then
  exit 0
fi

# WebKitGTK's own browser comes with the engine; the harness self-test and the start-up benchmark
# use it as a yardstick.
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
if [[ ! -x $minibrowser ]]; then
  echo "install-deps: warning: $minibrowser is missing (package libwebkit2gtk-4.1-0)" >&2
fi

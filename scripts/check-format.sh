#!/usr/bin/env bash
# Checks that every C++ file in the repository is formatted by clang-format 14 with the repository's
# .clang-format, changing nothing. Prints each offending place and exits 1 if any file differs.
# Fix with: clang-format-14 -i FILE (or the files named here).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Version 14 exactly: another version formats some constructs differently and would flag files
# that are correct.
formatter=$(command -v clang-format-14 || true)
if [[ -z $formatter ]]; then
  echo "check-format: clang-format-14 is missing (package clang-format-14; scripts/install-deps.sh)" >&2
  exit 2
fi

# The files git knows (committed or staged) plus new ones not ignored, so a fresh clone and a
# working tree are checked alike and build folders never are.
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  '*.cpp' '*.cc' '*.cxx' '*.h' '*.hpp' '*.hh' '*.ipp' '*.inl')
existing=()
for file in "${files[@]}"; do
  [[ -f $file ]] && existing+=("$file")
done

if "$formatter" --dry-run --Werror --style=file "${existing[@]}"; then
  echo "check-format: ${#existing[@]} C++ files formatted"
else
  echo "check-format: files above differ from clang-format 14's output" >&2
  exit 1
fi

#!/usr/bin/env bash
# Makes an executable of the shell the current user's handler of quillfen: links, the way the
# deep-link service's `register` command does it on Linux: the desktop entry
# pro.quillfen.desktop.desktop in $XDG_DATA_HOME/applications (MimeType x-scheme-handler/quillfen,
# Exec "<EXE>" %u), made the default in $XDG_CONFIG_HOME/mimeapps.list; other lines of that file
# are kept. The shell itself never registers the scheme; an installer (here, the run script) does.
#
#   scripts/register-scheme.sh path/to/quillfen
set -euo pipefail

if [[ $# -ne 1 || ! -x $1 ]]; then
  echo "usage: $0 path/to/quillfen" >&2
  exit 2
fi

exec /usr/bin/python3 - "$(realpath "$1")" <<'PY'
import os
import sys
from pathlib import Path

ENTRY_ID = "pro.quillfen.desktop.desktop"
MIME = "x-scheme-handler/quillfen"


def xdg(variable, fallback):
    value = os.environ.get(variable, "")
    return Path(value) if value.startswith("/") else Path.home() / fallback


def exec_value(executable):
    # Quoted as one argument (freedesktop desktop-entry format), then escaped as a string value.
    quoted = '"'
    for c in executable:
        if c in '"`$\\':
            quoted += "\\"
        if c == "%":
            quoted += "%"
        quoted += c
    quoted += '" %u'
    return (quoted.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
            .replace("\r", "\\r"))


def set_key(lines, group, key, value):
    header = f"[{group}]"
    line = f"{key}={value}"
    try:
        start = next(i for i, l in enumerate(lines) if l.strip() == header)
    except StopIteration:
        if lines and lines[-1].strip():
            lines.append("")
        lines += [header, line]
        return
    end = start + 1
    while end < len(lines) and not lines[end].strip().startswith("["):
        end += 1
    for i in range(start + 1, end):
        if "=" in lines[i] and lines[i].split("=", 1)[0].strip() == key:
            lines[i] = line
            return
    while end > start + 1 and not lines[end - 1].strip():
        end -= 1
    lines.insert(end, line)


def write(path, lines):
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + f".tmp-{os.getpid()}")
    temporary.write_text("".join(l + "\n" for l in lines))
    temporary.replace(path)


executable = sys.argv[1]
entry = xdg("XDG_DATA_HOME", ".local/share") / "applications" / ENTRY_ID
lines = entry.read_text().splitlines() if entry.exists() else []
if not any(l.strip() == "[Desktop Entry]" for l in lines):
    for key, value in (("Type", "Application"), ("Name", "Quillfen"), ("Terminal", "false"),
                       ("NoDisplay", "true")):
        set_key(lines, "Desktop Entry", key, value)
types = []
for l in lines:
    if l.split("=", 1)[0].strip() == "MimeType":
        types = [t.strip() for t in l.split("=", 1)[1].split(";") if t.strip()]
if MIME not in (t.lower() for t in types):
    types.append(MIME)
set_key(lines, "Desktop Entry", "Exec", exec_value(executable))
set_key(lines, "Desktop Entry", "MimeType", "".join(t + ";" for t in types))
write(entry, lines)

mimeapps = xdg("XDG_CONFIG_HOME", ".config") / "mimeapps.list"
lines = mimeapps.read_text().splitlines() if mimeapps.exists() else []
set_key(lines, "Default Applications", MIME, ENTRY_ID)
write(mimeapps, lines)
print(f"quillfen: links open {executable} ({entry})")
PY

#!/usr/bin/env python3
"""Checks the resources of a 64-bit Windows executable by reading its PE file directly.

    pe_resources.py EXE ICON_FILE

Reads the resource directory of EXE and checks what the shell's executable must carry:
- icon group 32512 whose entries are, in order, the images of ICON_FILE (32, 16, 24, 48, 64 and
  256 pixels), each one an RT_ICON that holds the very same PNG bytes;
- version information: fixed file and product version 1.0.0.0, VOS_NT_WINDOWS32, VFT_APP, no
  flags; one string table 000004b0 with the five values; translation 0x0000, 0x04B0;
- manifest 1: common controls 6.0.0.0, per-monitor DPI awareness v2, Windows 10 and 11.
Exits 0 when all hold; otherwise prints every difference and exits 1.
"""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ (64-bit) image")
        self.machine = machine
        # Data directory 2 is the resource table.
        self.resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((va, max(vsize, raw_size), raw_ptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resources(self):
        """{(type, name): bytes} for every resource (names and types by number only)."""
        base = self.offset(self.resource_rva)
        out = {}

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield ident, target

        for type_id, type_dir in entries(0):
            for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
                for _, leaf in entries(name_dir & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    out[(type_id, name_id)] = self.data[start:start + size]
        return out


def ico_images(path):
    data = open(path, "rb").read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, "not an icon file"
    images = []
    for i in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width or 256, data[offset:offset + size]))
    return images


def version_strings(block):
    """The String values of a VS_VERSIONINFO block: {key: value}, plus the Translation pairs."""
    strings, translation = {}, []

    def walk(at, end, depth):
        while at < end:
            length, value_length, kind = struct.unpack_from("<HHH", block, at)
            if length == 0:
                break
            key_end = block.index(b"\0\0", at + 6)
            while (key_end - at) % 2:
                key_end = block.index(b"\0\0", key_end + 1)
            key = block[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if key == "Translation":
                translation.extend(struct.unpack_from(f"<{value_length // 2}H", block, value_at))
            elif depth == 3:
                text = block[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
                strings[key] = text
            elif key in ("StringFileInfo", "VarFileInfo") or depth == 2:
                walk(value_at + (value_length if kind == 0 else 2 * value_length), at + length, depth + 1)
            at = (at + length + 3) & ~3

    length, value_length, _ = struct.unpack_from("<HHH", block, 0)
    fixed_at = (6 + len("VS_VERSION_INFO\0") * 2 + 3) & ~3
    fixed = struct.unpack_from("<13I", block, fixed_at)
    walk((fixed_at + value_length + 3) & ~3, length, 1)
    return fixed, strings, translation


def check(exe, icon_file):
    problems = []
    pe = Pe(open(exe, "rb").read())
    if pe.machine != 0x8664:
        problems.append(f"machine {pe.machine:#x}, not x86-64")
    res = pe.resources()

    group = res.get((RT_GROUP_ICON, 32512))
    want = ico_images(icon_file)
    if group is None:
        problems.append("no icon group 32512")
    else:
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        got_sizes = []
        for i in range(count):
            width, _, _, _, _, _, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            got_sizes.append(width or 256)
            image = res.get((RT_ICON, icon_id))
            if image is None:
                problems.append(f"icon group entry {i} names icon {icon_id}, which is missing")
            elif i < len(want) and image != want[i][1]:
                problems.append(f"icon {icon_id} differs from image {i} of {icon_file}")
            elif not image.startswith(b"\x89PNG"):
                problems.append(f"icon {icon_id} is not a PNG image")
        if got_sizes != [32, 16, 24, 48, 64, 256]:
            problems.append(f"icon group sizes {got_sizes}")

    block = res.get((RT_VERSION, 1))
    if block is None:
        problems.append("no version information")
    else:
        fixed, strings, translation = version_strings(block)
        signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, os, file_type, _, _, _ = fixed
        if signature != 0xFEEF04BD:
            problems.append("VS_FIXEDFILEINFO signature missing")
        if (file_ms, file_ls, product_ms, product_ls) != (0x10000, 0, 0x10000, 0):
            problems.append(f"fixed versions {file_ms:#x} {file_ls:#x} {product_ms:#x} {product_ls:#x}, not 1.0.0.0")
        if (flags, os, file_type) != (0, 0x40004, 1):
            problems.append(f"flags {flags:#x}, os {os:#x}, type {file_type}")
        want_strings = {"CompanyName": "quillfen", "FileDescription": "Quillfen", "FileVersion": "1.0.0",
                        "ProductName": "Quillfen", "ProductVersion": "1.0.0"}
        if strings != want_strings:
            problems.append(f"version strings {strings}")
        if translation != [0x0000, 0x04B0]:
            problems.append(f"translation {translation}")

    manifest = res.get((RT_MANIFEST, 1))
    if manifest is None:
        problems.append("no manifest 1")
    else:
        text = manifest.decode("utf-8")
        for needle in ('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                       "<dpiAwareness", "PerMonitorV2",
                       "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
            if needle not in " ".join(text.split()):
                problems.append(f"manifest lacks {needle}")
    return problems


def main():
    exe, icon_file = sys.argv[1:3]
    problems = check(exe, icon_file)
    for problem in problems:
        print(f"{exe}: {problem}")
    if not problems:
        print(f"{exe}: icon group, version information and manifest as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Marks a PE32+ EFI image as compatible with memory that is not executable
(IMAGE_DLLCHARACTERISTICS_NX_COMPAT), after checking that it keeps to it.

Firmware that honours the mark maps the image's code read-only and its data
without execute rights, and may hand out data allocations that are not
executable. So every section starts on a page of its own, no section is both
writable and executable, and no relocation of the .rela or the .relr
section, which the image applies to itself at its entry, writes into a
section of code. The
mark is set in place and the image's checksum updated; an image that does
not keep to it is left as it is, with a message naming why.

usage: pe-nx-compat.py IMAGE
"""

import os
import struct
import sys

NX_COMPAT = 0x0100
PAGE = 4096
SECTION_EXECUTE = 0x20000000
SECTION_WRITE = 0x80000000
RELA_ENTRY = 24
RELR_ENTRY = 8


def checksum(data, field):
    """The PE checksum: 16-bit words added with carry, its own field taken
    as zero, plus the file's length."""
    words = bytearray(data)
    words[field:field + 4] = bytes(4)
    if len(words) % 2:
        words.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", words):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(data)


def sections(data, pe):
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode(errors="replace")
        size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        flags, = struct.unpack_from("<I", data, entry + 36)
        yield name, address, size, raw_offset, raw_size, flags


def relocated(name, table):
    """The addresses that the relocations of `table`, the contents of the
    section `name`, write to."""
    if name == ".rela":
        for at in range(0, len(table) - RELA_ENTRY + 1, RELA_ENTRY):
            yield struct.unpack_from("<Q", table, at)[0]
    elif name == ".relr":
        # An address, or a bitmap of the 63 words after the last one covered.
        following = None
        for (entry,) in struct.iter_unpack("<Q", table[:len(table) // RELR_ENTRY * RELR_ENTRY]):
            if not entry & 1:
                yield entry
                following = entry + RELR_ENTRY
                continue
            if following is None:
                yield None
                return
            for bit in range(1, 64):
                if entry >> bit & 1:
                    yield following + (bit - 1) * RELR_ENTRY
            following += 63 * RELR_ENTRY


def problems(data, pe):
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        yield "not a PE32+ image"
        return
    alignment, = struct.unpack_from("<I", data, optional + 32)
    if alignment % PAGE:
        yield f"section alignment {alignment:#x} is not a multiple of a page"
    found = list(sections(data, pe))
    code = [(a, a + s) for _, a, s, _, _, f in found if f & SECTION_EXECUTE]
    for name, address, size, raw_offset, raw_size, flags in found:
        if address % PAGE:
            yield f"section {name} starts at {address:#x}, not on a page"
        if flags & SECTION_EXECUTE and flags & SECTION_WRITE:
            yield f"section {name} is both writable and executable"
        relocations = data[raw_offset:raw_offset + min(size, raw_size)]
        for target in relocated(name, relocations):
            if target is None:
                yield f"section {name} starts with a bitmap"
                break
            if any(start <= target < end for start, end in code):
                yield f"a relocation writes into code at {target:#x}"
                break


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"pe-nx-compat: {path}: not a PE image")
    found = list(problems(data, pe))
    if found:
        sys.exit(f"pe-nx-compat: {path} cannot be marked NX compatible: " + "; ".join(found))
    characteristics = pe + 24 + 70
    flags, = struct.unpack_from("<H", data, characteristics)
    struct.pack_into("<H", data, characteristics, flags | NX_COMPAT)
    field = pe + 24 + 64
    struct.pack_into("<I", data, field, checksum(data, field))
    temporary = path + ".nx"
    with open(temporary, "wb") as out:
        out.write(data)
    os.chmod(temporary, os.stat(path).st_mode)
    os.replace(temporary, path)


main()

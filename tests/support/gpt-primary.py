#!/usr/bin/env python3
"""Sets fields of a disk's primary GUID table, then gives its header the CRCs
of what it holds: the entry array's (where the header now says the array is,
as far as it lies in the first MiB) and its own, so that only the checks
behind the CRCs can refuse the change.

    gpt-primary.py IMAGE WHERE:OFFSET:FORMAT:VALUE...

WHERE is h for the header (block 1 of 512 bytes) or e for the entry array,
OFFSET a byte offset in it, FORMAT the struct letter of one little-endian
integer (B, H, I or Q)."""
import struct
import sys
import zlib

HEADER = 512

with open(sys.argv[1], "r+b") as image:
    disk = bytearray(image.read(1 << 20))
    for change in sys.argv[2:]:
        where, offset, form, value = change.split(":")
        entries = struct.unpack_from("<Q", disk, HEADER + 72)[0] * 512
        base = HEADER if where == "h" else entries
        struct.pack_into("<" + form, disk, base + int(offset), int(value, 0))
    block, count, size = struct.unpack_from("<QII", disk, HEADER + 72)
    array = disk[block * 512:block * 512 + count * size]
    struct.pack_into("<I", disk, HEADER + 88, zlib.crc32(array))
    struct.pack_into("<I", disk, HEADER + 16, 0)
    struct.pack_into("<I", disk, HEADER + 16, zlib.crc32(disk[HEADER:HEADER + 92]))
    image.seek(0)
    image.write(disk)

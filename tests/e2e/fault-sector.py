#!/usr/bin/env python3
"""The 512-byte sector of a disk written by orvia-mkdisk (a GUID table, the
system partition second) where a read error is injected: free (200 KiB into
the volume, behind the system package, and all zero), kernel (the middle of
the kernel's first loaded segment, on a plain volume) or package (the middle
of the system package)."""
import struct
import sys


def find_block(disk, start, prefix):
    for offset in range((start + 511) // 512 * 512, len(disk) - len(prefix), 512):
        if disk[offset:offset + len(prefix)] == prefix:
            return offset
    sys.exit("fault-sector: not on the disk")


def main():
    disk = open(sys.argv[1], "rb").read()
    where = sys.argv[2]
    volume = struct.unpack_from("<Q", disk, 1024 + 128 + 32)[0] * 512
    if where == "free":
        offset = volume + 200 * 1024
        if any(disk[offset:offset + 512]):
            sys.exit("fault-sector: 200 KiB into the volume is in use")
    elif where == "package":
        start = find_block(disk, volume, b"fpkg")
        size = struct.unpack_from(">Q", disk, start + 8)[0]
        offset = start + size // 2
    elif where == "kernel":
        kernel = open(sys.argv[3], "rb").read()
        phoff, = struct.unpack_from("<Q", kernel, 32)
        entry_size, count = struct.unpack_from("<HH", kernel, 54)
        for i in range(count):
            kind, _, file_offset, _, _, file_size = struct.unpack_from(
                "<IIQQQQ", kernel, phoff + i * entry_size)
            if kind == 1 and file_size > 0:
                break
        else:
            sys.exit("fault-sector: no loaded segment")
        offset = find_block(disk, volume, kernel[:512]) + file_offset + file_size // 2
    else:
        sys.exit("fault-sector: WHERE is free, kernel or package")
    print(offset // 512)


main()

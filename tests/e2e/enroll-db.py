#!/usr/bin/env python3
"""Writes a copy of an OVMF variable store whose Secure Boot db holds only
the given signature list: the store's db is marked deleted and a new one
appended after its last variable, as the firmware itself writes an update.

usage: enroll-db.py VARS ESL OUTPUT
"""
import struct
import sys

VARIABLE_START = 0x55AA
DELETED = 0x3D
HEADER = 60  # authenticated variable: ids, attributes, count, time, key, sizes, GUID
STORE_HEADER = 28
IMAGE_SECURITY_DATABASE = bytes.fromhex("cbb219d73a3d9645a3bcdad00e67656f")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    store = bytearray(open(sys.argv[1], "rb").read())
    signatures = open(sys.argv[2], "rb").read()
    start = struct.unpack_from("<H", store, 0x30)[0] + STORE_HEADER
    size = struct.unpack_from("<I", store, start - STORE_HEADER + 16)[0]
    end = start - STORE_HEADER + size
    at = start
    old = None
    while at + HEADER <= end and struct.unpack_from("<H", store, at)[0] == VARIABLE_START:
        state = store[at + 2]
        name_size, data_size = struct.unpack_from("<II", store, at + 36)
        name = store[at + HEADER:at + HEADER + name_size].decode("utf-16le")
        if state == 0x3F and name == "db\0" and store[at + 44:at + 60] == IMAGE_SECURITY_DATABASE:
            old = at
        at = (at + HEADER + name_size + data_size + 3) & ~3
    if old is None:
        sys.exit("enroll-db: the store has no db to replace")
    name = "db\0".encode("utf-16le")
    variable = bytearray(store[old:old + HEADER])
    struct.pack_into("<II", variable, 36, len(name), len(signatures))
    variable += name + signatures
    if at + len(variable) > end or store[at:at + len(variable)] != b"\xff" * len(variable):
        sys.exit("enroll-db: no free room after the store's last variable")
    store[at:at + len(variable)] = variable
    store[old + 2] = DELETED
    open(sys.argv[3], "wb").write(store)


main()

#!/usr/bin/env bash
# kernel_args at the start (size 3732, version 1, one processor, the legacy
# serial port) pointing at a boot-volume message, a settings entry and the
# loader's log placed behind it in the same input.
set -euo pipefail
python3 - "$1/hand-off" <<'PY'
import struct, sys
base = 0xFFFFFFFF80000000
memory = bytearray(0x4000)
def put(offset, fmt, *values):
    struct.pack_into("<" + fmt, memory, offset, *values)

put(0x000, "II", 3732, 1)
put(0x770, "I", 1)
put(0xbd0, "H", 0x3f8)

def field(type_code, name, data):
    header = len(name) + 20
    header += -header % 4
    body = struct.pack("<IiiiH", type_code, len(data), 1, header + len(data), header)
    body += name.encode() + b"\0" * (header - 18 - len(name))
    return body + data + b"\0" * (-len(data) % 4)
fields = field(0x4c4c4e47, "partition offset", struct.pack("<Q", 0x100000))
fields += field(0x4c4f4e47, "boot method", struct.pack("<i", 0))
fields += field(0x52415754, "disk identifier", bytes(11) + struct.pack("<Q", 1 << 29) + bytes(60))
message = struct.pack("<Iiiiiii", 0x6b4d7347, 28 + len(fields), 0, -1, -1, -1, -1) + fields
memory[0x1000:0x1000 + len(message)] = message
put(0xb74, "Qi", base + 0x1000, len(message))

text = b"disable_smp true\n"
put(0x2000, "Q", 0)
memory[0x2008:0x2008 + 10] = b"/safemode/"
put(0x2028, "QI", base + 0x2100, len(text))
memory[0x2100:0x2100 + len(text) + 1] = text + b"\0"
put(0xb80, "Q", base + 0x2000)

log = b"Welcome to the Orvia boot loader!\n"
memory[0x3000:0x3000 + len(log)] = log
put(0xbb7, "Q", base + 0x3000)
put(0xbc7, "I", len(log))
open(sys.argv[1], "wb").write(memory)
PY

#!/usr/bin/env bash
# Heaps of one and of three chunks, stored and compressed.
set -euo pipefail
python3 - "$1" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def heap(content, compress):
    chunks = [content[i:i + 65536] for i in range(0, len(content), 65536)]
    stored, table = b"", b""
    for index, chunk in enumerate(chunks):
        packed = zlib.compress(chunk) if compress else chunk
        if len(packed) >= len(chunk):
            packed = chunk
        stored += packed
        if index + 1 < len(chunks):
            table += struct.pack(">H", len(packed) - 1)
    return stored + table
text = b"".join(b"line %d\n" % i for i in range(30000))[:3 * 65536 - 100]
for name, content, kind in (("one", text[:5000], 1), ("three", text, 1), ("plain", text[:70000], 0)):
    with open(f"{out}/{name}", "wb") as f:
        f.write(bytes([kind]) + struct.pack("<Q", len(content)) + heap(content, kind == 1))
PY

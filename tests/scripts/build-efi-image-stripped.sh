#!/usr/bin/env bash
# BOOTX64.EFI carries no COFF symbol table; the shared object it was made from
# keeps the symbols for debugging.
set -euo pipefail
image="$ORVIA_BINARY_DIR/efi/BOOTX64.EFI"
unstripped="$ORVIA_BINARY_DIR/efi/BOOTX64.so"
python3 - "$image" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0", "not a PE image"
pointer, count = struct.unpack_from("<II", data, pe + 4 + 8)
print(f"COFF symbol table at {pointer:#x}, {count} symbols")
sys.exit(0 if pointer == 0 and count == 0 else 1)
PY
symbols=$(nm --defined-only "$unstripped")
echo "$unstripped: $(wc -l <<<"$symbols") symbols"
grep -q ' efi_main$' <<<"$symbols"

#!/usr/bin/env bash
# BOOTX64.EFI is marked NX compatible; the marking refuses, and leaves as it
# is, an image with a section both writable and executable, with a
# relocation that writes into its code or with packed relocations that start
# with a bitmap.
set -euo pipefail
image="$ORVIA_BINARY_DIR/efi/BOOTX64.EFI"
mark="$ORVIA_SOURCE_DIR/cmake/pe-nx-compat.py"
characteristics=$(objdump -p "$image" | awk '$1 == "DllCharacteristics" {print $2}')
echo "DllCharacteristics $characteristics"
(( (0x$characteristics & 0x100) != 0 )) || { echo "FAILED: NX_COMPAT is not set" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each doctoring of an unmarked copy: what it changes, and the refusal.
while IFS='|' read -r change refusal; do
    python3 - "$image" "$work/doctored.efi" "$change" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
struct.pack_into("<H", data, pe + 24 + 70, 0)
optional_size = struct.unpack_from("<H", data, pe + 20)[0]
table = pe + 24 + optional_size
named = {}
for i in range(struct.unpack_from("<H", data, pe + 6)[0]):
    entry = table + 40 * i
    named[data[entry:entry + 8].rstrip(b"\0").decode()] = entry
if sys.argv[3] == "executable data":
    flags = struct.unpack_from("<I", data, named[".data"] + 36)[0]
    struct.pack_into("<I", data, named[".data"] + 36, flags | 0x20000000)
else:
    # The first entry of the packed relocations, an address, now names the
    # first byte of .text, or is a bitmap with nothing before it.
    raw_offset = struct.unpack_from("<I", data, named[".relr"] + 20)[0]
    text = struct.unpack_from("<I", data, named[".text"] + 12)[0]
    struct.pack_into("<Q", data, raw_offset, text if sys.argv[3] == "a relocation into code" else 3)
open(sys.argv[2], "wb").write(data)
PY
    cp "$work/doctored.efi" "$work/before.efi"
    if python3 "$mark" "$work/doctored.efi" 2>"$work/refusal"; then
        echo "FAILED: an image with $change was marked" >&2; exit 1
    fi
    cat "$work/refusal"
    grep -q "$refusal" "$work/refusal" || { echo "FAILED: the refusal does not say $refusal" >&2; exit 1; }
    cmp -s "$work/doctored.efi" "$work/before.efi" ||
        { echo "FAILED: the refused image was changed" >&2; exit 1; }
done <<'CASES'
executable data|section .data is both writable and executable
a relocation into code|a relocation writes into code at 0x1000
a leading bitmap|section .relr starts with a bitmap
CASES

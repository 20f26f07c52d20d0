#!/usr/bin/env bash
# Boots the built BOOTX64.EFI on OVMF in QEMU and checks that it relocated
# itself, reached the boot sequence and found zlib and zstd working.
set -euo pipefail
image="$ORVIA_BINARY_DIR/efi/BOOTX64.EFI"
[ -f "$image" ] || { echo "no EFI image at $image" >&2; exit 1; }
exec "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 240 \
    --expect "Welcome to the Orvia boot loader!" \
    --expect "decompression check: zlib inflate ok, zstd decompress ok" \
    "$image"

#!/usr/bin/env bash
# Boots the built BOOTX64.EFI on OVMF in QEMU and checks that it relocated
# itself, logged the version of its build, reached the boot sequence and
# found zlib and zstd working.
set -euo pipefail
image="$ORVIA_BINARY_DIR/efi/BOOTX64.EFI"
[ -f "$image" ] || { echo "no EFI image at $image" >&2; exit 1; }
version=$(sed 's/^orvia-boot \([^ ]*\) (commit \(.*\))$/Orvia boot loader \1, commit \2/' \
    <<<"$("$ORVIA_BINARY_DIR/orvia-boot" --version)")
exec "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 240 \
    --expect "$version" \
    --expect "Welcome to the Orvia boot loader!" \
    --expect "decompression check: zlib inflate ok, zstd decompress ok" \
    "$image"

#!/usr/bin/env bash
# The firmware starts the loader from the EFI system partition of disks
# written by orvia-mkdisk (with the loader of the build, its default), on a
# GUID table with 4096-byte sectors and on a PC map with 512-byte sectors.
set -euo pipefail
work=$(mktemp -d "$ORVIA_BINARY_DIR/mkdisk-boot.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/system"
echo kernel >"$work/tree/system/kernel_x86_64"

for case in "gpt 4096" "mbr 512"; do
    read -r table sector <<<"$case"
    disk=$work/$table-$sector.img
    "$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$disk" --table "$table" --sector-size "$sector" \
        "$work/tree"
    "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 120 --disk "$disk" --sector-size "$sector" \
        --expect "Welcome to the Orvia boot loader!" >"$work/serial.log" ||
        { cat "$work/serial.log"; echo "FAIL: no boot from the $case disk" >&2; exit 1; }
done

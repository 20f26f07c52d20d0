#!/usr/bin/env bash
# The loader on OVMF boots the test kernel with its modules from disks
# written by orvia-mkdisk, a packaged installation on a GUID table and a
# plain one on a PC map: the kernel's own checks of what it was handed all
# pass.
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
built=$ORVIA_BINARY_DIR/test-kernel
work=$(mktemp -d "$ORVIA_BINARY_DIR/boot-test-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/system/add-ons/kernel/boot"
cp "$built"/modules/* "$work/tree/system/add-ons/kernel/boot/"

for case in "gpt packaged" "mbr plain"; do
    read -r table kind <<<"$case"
    disk=$work/$table-$kind.img
    options=()
    [ "$kind" = plain ] && options+=(--plain)
    "$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$disk" --table "$table" "${options[@]}" \
        --kernel "$built/kernel_x86_64" "$work/tree" >/dev/null
    "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 120 --disk "$disk" \
        --expect "test kernel: PASS" >"$work/serial.log" ||
        { cat "$work/serial.log"; echo "FAIL: the test kernel did not pass from the $case disk" >&2; exit 1; }
    grep -q "check boot volume: ok: .*, $([ "$kind" = plain ] && echo "not ")packaged" "$work/serial.log" ||
        { cat "$work/serial.log"; echo "FAIL: the $case disk's boot volume" >&2; exit 1; }
done

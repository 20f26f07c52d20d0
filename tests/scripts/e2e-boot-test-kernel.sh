#!/usr/bin/env bash
# The loader on OVMF boots the test kernel with its modules from disks
# written by orvia-mkdisk, a packaged installation on a GUID table and a
# plain one on a PC map: the kernel's own checks of what it was handed all
# pass.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" boot-test-kernel

for case in "gpt packaged" "mbr plain"; do
    read -r table kind <<<"$case"
    disk=$work/$table-$kind.img
    options=()
    [ "$kind" = plain ] && options+=(--plain)
    test_kernel_disk "$disk" --table "$table" "${options[@]}"
    "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 120 --disk "$disk" \
        --expect "test kernel: PASS" >"$work/serial.log" ||
        { cat "$work/serial.log"; echo "FAIL: the test kernel did not pass from the $case disk" >&2; exit 1; }
    grep -q "check boot volume: ok: .*, $([ "$kind" = plain ] && echo "not ")packaged" "$work/serial.log" ||
        { cat "$work/serial.log"; echo "FAIL: the $case disk's boot volume" >&2; exit 1; }
done

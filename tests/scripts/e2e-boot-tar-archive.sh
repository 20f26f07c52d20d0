#!/usr/bin/env bash
# The loader on OVMF boots the test kernel with its modules from a
# gzip-compressed tar archive in the installation's partition: the archive is
# inflated whole and held against the CRC-32 of its gzip trailer, whose tables
# the image builds at their first use. The same archive with a wrong CRC-32
# is refused as damaged.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" boot-tar-archive
export LC_ALL=C

disk=$work/disk.img
test_kernel_disk "$disk" --plain
cp "$ORVIA_BINARY_DIR/test-kernel/kernel_x86_64" "$work/tree/system/"
tar -C "$work/tree" --format=ustar -czf "$work/archive.tgz" system
read -r start size < <(sfdisk -d "$disk" |
    sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\),.*name="Orvia".*/\1 \2/p')
[ -n "$start" ] || { echo "FAIL: no Orvia partition in the disk" >&2; exit 1; }

for case in whole damaged; do
    if [ "$case" = damaged ]; then
        # One bit of the trailer's CRC-32, the 4 bytes before the length.
        python3 - "$work/archive.tgz" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(-8, 2)
    byte = f.read(1)[0]
    f.seek(-8, 2)
    f.write(bytes([byte ^ 1]))
PY
    fi
    dd if=/dev/zero of="$disk" bs=512 seek="$start" count="$size" conv=notrunc status=none
    dd if="$work/archive.tgz" of="$disk" bs=512 seek="$start" conv=notrunc status=none
    expect=("test kernel: PASS")
    [ "$case" = damaged ] && expect=("tarfs: archive damaged: CRC-32")
    "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 60 --disk "$disk" --expect "${expect[0]}" \
        >"$work/serial.log" ||
        { cat "$work/serial.log"; echo "FAIL: the $case archive: no \"${expect[0]}\"" >&2; exit 1; }
    if [ "$case" = whole ]; then
        grep -q 'boot volume: "Boot from CD-ROM", not packaged' "$work/serial.log" &&
            grep -q "check modules: ok: 3 modules" "$work/serial.log" ||
            { cat "$work/serial.log"; echo "FAIL: not booted from the archive" >&2; exit 1; }
    fi
done

#!/usr/bin/env bash
# On a processor that says GenuineIntel, family 6, model 0x9e, stepping 0xa,
# the loader reads the microcode file 06-9e-0a from the system package: the
# foreign kernel finds the full record size and the file's text behind
# microcode, and its other checks still hold.
set -euo pipefail
work=$(mktemp -d "$ORVIA_BINARY_DIR/e2e-foreign-microcode.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/system/data/firmware/intel-ucode"
printf 'foreign microcode update\n' >"$work/tree/system/data/firmware/intel-ucode/06-9e-0a"
"$ORVIA_SOURCE_DIR/tests/foreign-kernel/make-disk.sh" "$work" \
    '-DEXPECTED_MICROCODE="foreign microcode update\n"'

"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 90 --disk "$work/boot.img" --smp 2 \
    --cpu qemu64,vendor=GenuineIntel,family=6,model=158,stepping=10 --exit-status 33 \
    --expect "check args_size: ok: 3744, with 25 bytes of microcode" \
    --expect "foreign kernel: PASS" >"$work/serial.log" 2>&1 ||
    { cat "$work/serial.log"; echo "FAILED: no microcode in the foreign kernel's record" >&2; exit 1; }
grep -E "^check args_size|^foreign kernel" "$work/serial.log"

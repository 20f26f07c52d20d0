#!/usr/bin/env bash
# Safe updates on OVMF, one QEMU run per boot on the same disk and variable
# store, the loader writing the disk: a latest state whose test kernel fails
# (its modules are missing) is booted on trial, one try per boot, then the
# state marked good before boots by itself and its kernel passes and finds
# the fallback in the boot-volume message. On a disk whose latest state is
# good, marking it good ends the trial; a one-shot boot of the older state
# comes once, then the default again.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" safe-updates
tool=$ORVIA_BINARY_DIR/orvia-boot
old=state_2024-05-01_12:00:00

# The older state holds the kernel and the modules, as the latest state of
# the good disk does; the failing disk's latest state has the kernel alone.
test_kernel_state "$work/old"
mkdir -p "$work/bare/system"
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/failing.img" \
    --old-state "2024-05-01_12:00:00:$work/old" \
    --kernel "$ORVIA_BINARY_DIR/test-kernel/kernel_x86_64" "$work/bare" >/dev/null
test_kernel_disk "$work/good.img" --old-state "2024-05-01_12:00:00:$work/old"

failures=0
# DISK LABEL TEXT...: one boot of DISK in which every TEXT appears on the
# serial line.
boot() {
    local disk=$1 label=$2
    shift 2
    local expects=()
    for text in "$@"; do
        expects+=(--expect "$text")
    done
    if ! "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --disk "$disk" --write-disk \
        --vars "$work/vars-$(basename "$disk").fd" --timeout 40 "${expects[@]}" \
        --log "$work/$label.log" >/dev/null 2>&1; then
        echo "FAILED: $label: not every one of: $*"
        tail -20 "$work/$label.log"
        failures=$((failures + 1))
    fi
}

"$tool" state mark-good "$work/failing.img" --state "$old" >/dev/null
for left in 2 1 0; do
    boot "$work/failing.img" "trial-$left" \
        "booting the latest state on trial, $left of 3 tries left" "test kernel: FAIL"
done
boot "$work/failing.img" fallback \
    "booting state \"$old\": state \"latest\" did not boot to the end in 3 tries" \
    "state $old, fell back from latest" "test kernel: PASS"

"$tool" state mark-good "$work/good.img" --state "$old" >/dev/null
boot "$work/good.img" good-trial "booting the latest state on trial, 2 of 3 tries left" \
    "test kernel: PASS"
"$tool" state mark-good "$work/good.img" >/dev/null
boot "$work/good.img" marked-good "state store: booting the latest state" "test kernel: PASS"
"$tool" state boot-once "$work/good.img" "$old" >/dev/null
boot "$work/good.img" once "state store: booting state \"$old\" once" \
    "packaged, state $old" "test kernel: PASS"
boot "$work/good.img" after-once "state store: booting the latest state" "test kernel: PASS"

# No boot fell back but the one that had to.
if grep -l "fell back" "$work"/*.log | grep -v '/fallback.log$'; then
    echo "FAILED: a fallback where none was due"
    failures=$((failures + 1))
fi
"$tool" volume "$work/good.img" | grep -qF "  next boot: latest (default)" || {
    echo "FAILED: the good disk's next boot is not the default"
    failures=$((failures + 1))
}
if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "safe updates on OVMF: all boots as expected"

#!/usr/bin/env bash
# qemu-boot tells a QEMU that a signal ended from a machine that ended by
# itself (both leave QEMU with status 0): the verdict names the signal and
# its sender, and the run fails.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" qemu-boot-signal
test_kernel_disk "$work/boot.img" --table gpt

"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 90 --exit-status 33 --disk "$work/boot.img" \
    >"$work/out" 2>&1 &
boot=$!
# Once QEMU, qemu-boot's child, handles the signal itself (it blocks or
# catches SIGTERM, bit 15), it is ended as anything else on the host might.
handles_term() {
    local mask
    for mask in $(sed -n 's/^Sig\(Blk\|Cgt\):\s*//p' "/proc/$1/status" 2>/dev/null); do
        (((0x$mask & 0x4000) != 0)) && return 0
    done
    return 1
}
qemu=""
for ((i = 0; i < 300; i++)); do
    qemu=$(pgrep -P "$boot" -f '^qemu-system-x86_64 ' || true)
    [ -n "$qemu" ] && handles_term "$qemu" && break
    qemu=""
    sleep 0.1
done
[ -n "$qemu" ] || { cat "$work/out"; echo "FAILED: no QEMU under qemu-boot" >&2; exit 1; }
kill -TERM "$qemu"
status=0
wait "$boot" || status=$?
verdict=$(tail -n 1 "$work/out")
expected="qemu-boot: FAIL: QEMU was ended from outside, not by the machine: signal 15 from pid $$ ("
[ $status -eq 1 ] && [[ "$verdict" == "$expected"*bash\) ]] ||
    { cat "$work/out"; echo "FAILED: status $status, verdict: $verdict" >&2; exit 1; }

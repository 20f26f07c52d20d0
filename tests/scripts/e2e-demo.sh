#!/usr/bin/env bash
# scripts/demo shows what a person follows of the boot (the firmware starting
# the loader, the loader's summary, the test kernel's checks and verdict) and
# says where the whole serial log was kept, which --verbose shows; and
# qemu-boot says so, last, when the firmware cannot load the loader.
set -euo pipefail
work=$(mktemp -d "$ORVIA_BINARY_DIR/e2e-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
export ORVIA_BUILD_DIR=$ORVIA_BINARY_DIR
demo=$ORVIA_SOURCE_DIR/scripts/demo

"$demo" --no-build >"$work/demo.out" 2>&1 || fail "the demo failed: $(cat "$work/demo.out")"
for line in "BdsDxe: starting Boot0001 " "Orvia boot loader " 'boot volume: "Orvia", packaged, ' \
    "load kernel kernel_x86_64..." "modules: 3 loaded: " "boot time: kernel entry " \
    "check processors: ok: 2 processor(s) arrived" "test kernel: PASS" \
    "demo: the test kernel's verdict: PASS"; do
    grep -qF -- "$line" "$work/demo.out" || fail "no '$line' in the demo's output"
done
# Debug lines and lines that read like errors on a good disk stay in the log.
for line in "Partition::Partition" "fat: " "System provided memory map:" "handed " \
    "check for partitioning_system"; do
    grep -qF -- "$line" "$work/demo.out" && fail "the demo shows '$line'"
done
log=$(sed -n 's/^demo: the whole serial log is \(.*\), the disk .*$/\1/p' "$work/demo.out")
[ "$(tail -n 1 "$work/demo.out" | cut -c1-29)" = "demo: the whole serial log is" ] ||
    fail "the log's place is not said last"
grep -q "^System provided memory map:" "$log" || fail "the log $log is not the whole log"
"$demo" --no-build --verbose >"$work/verbose.out" 2>&1 || fail "the verbose demo failed"
grep -q "^System provided memory map:" "$work/verbose.out" || fail "--verbose hides the log"

# An EFI image the firmware cannot load: the run ends at the firmware's
# shell, and the verdict after the log says why.
head -c 4096 /dev/urandom >"$work/broken.efi"
status=0
"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 120 "$work/broken.efi" >"$work/broken.out" 2>&1 ||
    status=$?
[ $status -eq 1 ] || fail "qemu-boot of a broken image: status $status"
[ "$(tail -n 1 "$work/broken.out")" = \
    "qemu-boot: FAIL: the firmware could not load the loader and started its shell" ] ||
    fail "qemu-boot's last line: $(tail -n 3 "$work/broken.out")"
grep -q '^  BdsDxe: failed to load Boot0001 ' "$work/broken.out" || fail "the firmware's reason is not shown"
echo "the demo's summary, its log and a firmware's failure to load read as expected"

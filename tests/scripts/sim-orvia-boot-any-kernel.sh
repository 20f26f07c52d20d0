#!/usr/bin/env bash
# orvia-boot boot with kernels other than the test kernel: a kernel written
# apart from the loader (tests/foreign-kernel) with its own modules is
# checked against the file the loader read from the disk and passes, exit 0;
# the test kernel's own expectations (its three modules) still hold for the
# test kernel; a kernel file that does not load ends in the boot menu with
# the reason in the outcome, on the menu's help line and, by its text, in the
# log, unless the menu was asked for before.
set -euo pipefail
built=$ORVIA_BINARY_DIR/test-kernel
tool=$ORVIA_BINARY_DIR/orvia-boot
work=$(mktemp -d "$ORVIA_BINARY_DIR/orvia-boot-any-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$ORVIA_SOURCE_DIR/tests/foreign-kernel/make-disk.sh" "$work/foreign"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# NAME KERNEL_FILE: a disk with that kernel and the test kernel's first module.
# The kernel goes in with a tree of its own: --kernel takes x86-64 ELF64
# images only.
disk() {
    mkdir -p "$work/$1-tree/system"
    cp "$2" "$work/$1-tree/system/kernel_x86_64"
    "$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/$1.img" \
        --module "boot=$built/modules/test_module_exports" "$work/$1-tree" >/dev/null
}
# Kernel files the loader cannot load, each made from the test kernel.
head -c 20000 /dev/urandom >"$work/random"
cp "$built/kernel_x86_64" "$work/elf32" && printf '\x01' | dd of="$work/elf32" bs=1 seek=4 conv=notrunc status=none
cp "$built/kernel_x86_64" "$work/big-endian" &&
    printf '\x02' | dd of="$work/big-endian" bs=1 seek=5 conv=notrunc status=none
head -c 200 "$built/kernel_x86_64" >"$work/cut"
for kernel in random elf32 big-endian cut; do disk "$kernel" "$work/$kernel"; done
disk one-module "$built/kernel_x86_64"
cp "$work/foreign/boot.img" "$work/foreign.img"

# DISK EXPECTED_STATUS LINE...: the text report's exit status and lines.
case_() {
    local disk=$1 expected=$2 status=0 line
    shift 2
    "$tool" boot --cpus 2 "$work/$disk.img" >"$work/$disk.txt" 2>&1 || status=$?
    [ "$status" -eq "$expected" ] || fail "$disk: exit status $status, expected $expected"
    for line in "$@"; do
        grep -qxF -- "$line" "$work/$disk.txt" || fail "$disk: no line: $line"
    done
}

not_loaded="outcome: the boot ended in the boot menu, without a boot volume: the kernel system/kernel_x86_64 did not load"
logged="kernel kernel_x86_64 not loaded: Bad argument type passed to function"
case_ foreign 0 "outcome: the kernel was entered" "verdict: PASS" \
    "kernel file: system/kernel_x86_64, $(stat -c %s "$work/foreign/images/kernel_x86_64") bytes, not the test kernel of this build: its entry symbol, relocation types and modules are not checked"
grep -q "^  [a-z -]*: FAILED" "$work/foreign.txt" && fail "foreign: a check failed"
case_ one-module 1 "verdict: FAIL" "  modules: FAILED: test_module_tables loaded 0 times" \
    "kernel file: system/kernel_x86_64, $(stat -c %s "$built/kernel_x86_64") bytes, the test kernel of this build"
case_ random 1 "$not_loaded: Bad argument type passed to function (elf: not an ELF image)" "$logged"
case_ elf32 1 "$not_loaded: Bad argument type passed to function (elf: not a 64-bit ELF image)" "$logged"
case_ big-endian 1 "$not_loaded: Bad argument type passed to function (elf: not a little-endian ELF image)" "$logged"
case_ cut 1 "$not_loaded: General system error (elf: program headers lie outside the file)" \
    "kernel kernel_x86_64 not loaded: General system error"
for disk in random cut; do
    grep -q "^verdict:" "$work/$disk.txt" && fail "$disk: a verdict without a kernel"
done
# Held space: the menu comes before any kernel is tried (the one loaded
# while the keys were read is given up), so neither the outcome nor the
# menu's help line names one.
"$tool" boot --keys s "$work/random.img" >"$work/random-menu.txt" 2>&1 && fail "random, space: exit 0"
grep -qx "outcome: the boot ended in the boot menu, with a boot volume" "$work/random-menu.txt" ||
    fail "random, space: not the menu's outcome"
sed -n '/^screen:/,/^log:/p' "$work/random-menu.txt" | grep -q "did not load" &&
    fail "random, space: the menu names a kernel"
# The boot menu's help line (two rows) names the kernel and why.
sed -n '/^screen:/,/^log:/p' "$work/random.txt" | tr -s ' \n' ' ' | grep -qF \
    "The kernel system/kernel_x86_64 did not load: Bad argument type passed to function." ||
    fail "random: the boot menu does not say why"

# The JSON document says the same, every check of the foreign kernel held.
"$tool" boot --json "$work/foreign.img" >"$work/foreign.json" || fail "foreign --json: exit status"
python3 - "$work/foreign.json" <<'PYTHON' || fail "foreign --json"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["verdict"] == "PASS", report["verdict"]
assert report["kernel_file"]["test_kernel"] is False
assert report["kernel_file"]["path"] == "system/kernel_x86_64"
assert len(report["checks"]) >= 13 and all(check["ok"] for check in report["checks"])
assert sorted(m["name"] for m in report["modules"]) == ["foreign_module_one", "foreign_module_two"]
PYTHON

[ $failures -eq 0 ] || { tail -n 40 "$work"/*.txt; exit 1; }

#!/usr/bin/env bash
# The test kernel on QEMU, entered from a prepared hand-off by the boot stub
# (no firmware, no loader): a correct hand-off passes every check and ends
# the machine with status 33, on one processor and on four (each of the
# others enters with its index on its own stack); a broken field fails its
# check, processors started on each other's stacks fail theirs, and a
# hand-off without the physical-memory window faults; these end with 35.
set -euo pipefail
machine="$ORVIA_BINARY_DIR/tests/test_kernel_machine"
stub="$ORVIA_BINARY_DIR/test-kernel/boot-stub.bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# CPUS BREAK EXPECTED_STATUS EXPECTED_LINE...
run() {
    local cpus=$1 break=$2 status=$3
    shift 3
    local dir="$work/${break:-correct}-$cpus"
    mkdir -p "$dir"
    "$machine" "$ORVIA_BINARY_DIR" "$dir" "$cpus" $break
    local got=0
    timeout 60 qemu-system-x86_64 -machine q35 -accel tcg -smp "$cpus" -m 512 -display none \
        -vga none \
        -nic none -bios "$stub" -no-reboot -monitor none \
        -device loader,file="$dir/memory.bin",addr=0x1000000,force-raw=on \
        -device loader,file="$dir/boot.bin",addr=0x7000,force-raw=on \
        -serial file:"$dir/serial.log" -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
        </dev/null >"$dir/qemu.out" 2>&1 || got=$?
    tr -d '\r' <"$dir/serial.log" >"$dir/serial.txt"
    echo "== ${break:-correct hand-off}, $cpus processor(s): exit status $got"
    cat "$dir/serial.txt"
    if [ "$got" -ne "$status" ]; then
        echo "FAILED: exit status $got, expected $status"
        failures=$((failures + 1))
    fi
    local line
    for line in "$@"; do
        if ! grep -qF -- "$line" "$dir/serial.txt"; then
            echo "FAILED: no line: $line"
            failures=$((failures + 1))
        fi
    done
}

run 1 "" 33 "test kernel: entered on processor 0" "check kernel image: ok: at 0xffffffff80000000, 71 relocations, 0 symbols" "test kernel: PASS"
run 4 "" 33 "check processors: ok: 4 processor(s) arrived" "check stacks: ok: 4 stacks" "test kernel: PASS"
run 1 args_version 35 "check kernel arguments: FAILED: args_version 2" "test kernel: FAIL"
run 4 swapped_stacks 35 "check processors: FAILED: processor " \
    "test kernel: FAIL"
run 1 window 35 "test kernel: FAIL"
grep -q "^test kernel: exception 14" "$work/window-1/serial.txt" ||
    { echo "FAILED: no page fault reported"; failures=$((failures + 1)); }
exit $((failures > 0))

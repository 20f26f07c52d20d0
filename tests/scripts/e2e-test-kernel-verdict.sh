#!/usr/bin/env bash
# The test kernel on QEMU, entered from a prepared hand-off by the boot stub
# (no firmware, no loader): a correct hand-off passes every check and ends
# the machine with status 33; a broken field fails its check, and a hand-off
# without the physical-memory window faults; both end with 35.
set -euo pipefail
machine="$ORVIA_BINARY_DIR/tests/test_kernel_machine"
stub="$ORVIA_BINARY_DIR/test-kernel/boot-stub.bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# BREAK EXPECTED_STATUS EXPECTED_LINE...
run() {
    local break=$1 status=$2
    shift 2
    local dir="$work/${break:-correct}"
    mkdir -p "$dir"
    "$machine" "$ORVIA_BINARY_DIR" "$dir" $break
    local got=0
    timeout 60 qemu-system-x86_64 -machine q35 -accel tcg -m 512 -display none -vga none \
        -nic none -bios "$stub" -no-reboot -monitor none \
        -device loader,file="$dir/memory.bin",addr=0x1000000,force-raw=on \
        -device loader,file="$dir/boot.bin",addr=0x7000,force-raw=on \
        -serial file:"$dir/serial.log" -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
        </dev/null >"$dir/qemu.out" 2>&1 || got=$?
    tr -d '\r' <"$dir/serial.log" >"$dir/serial.txt"
    echo "== ${break:-correct hand-off}: exit status $got"
    cat "$dir/serial.txt"
    if [ "$got" -ne "$status" ]; then
        echo "FAILED: exit status $got, expected $status"
        failures=$((failures + 1))
    fi
    local line
    for line in "$@"; do
        if ! grep -qxF -- "$line" "$dir/serial.txt"; then
            echo "FAILED: no line: $line"
            failures=$((failures + 1))
        fi
    done
}

run "" 33 "test kernel: entered on processor 0" "test kernel: PASS"
run args_version 35 "check kernel arguments: FAILED: args_version 2" "test kernel: FAIL"
run window 35 "test kernel: FAIL"
grep -q "^test kernel: exception 14" "$work/window/serial.txt" ||
    { echo "FAILED: no page fault reported"; failures=$((failures + 1)); }
[ "$(grep -c '^check .*: ok' "$work/correct/serial.txt")" -gt 0 ] ||
    { echo "FAILED: no check lines"; failures=$((failures + 1)); }
exit $((failures > 0))

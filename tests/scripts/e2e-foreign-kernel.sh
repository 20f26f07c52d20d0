#!/usr/bin/env bash
# A kernel written apart from the loader (tests/foreign-kernel, C built with
# the distribution's gcc, its own definition of the handed-over records)
# boots from an orvia-mkdisk disk on OVMF with four processors, 6 GiB and a
# graphics adapter and finds every field of kernel_args as it should be: each
# of its checks holds and it ends the machine with its pass. orvia-boot boot enters the same
# kernel on the host, reports the same images and settings, and passes.
set -euo pipefail
work=$(mktemp -d "$ORVIA_BINARY_DIR/e2e-foreign.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$ORVIA_SOURCE_DIR/tests/foreign-kernel/make-disk.sh" "$work"

"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 90 --disk "$work/boot.img" --machine q35 \
    --smp 4 --memory 6G --vga std --exit-status 33 --expect "foreign kernel: PASS" >"$work/serial.log" 2>&1 ||
    { cat "$work/serial.log"; echo "FAILED: the foreign kernel did not pass" >&2; exit 1; }
grep -E "^(check [^f]|check frame|foreign kernel)" "$work/serial.log" | grep -v partitioning_system

failures=0
# Every check ran and held: a pass cannot come from checks that were skipped.
for check in "kernel_args pointer" "entry state" args_version args_size "reserved bytes" \
    "platform fields" "frame buffer" "page tables" physical_memory physical_allocated \
    virtual_allocated kernel_args_ranges cpu_kernel_stacks "kernel image" preloaded_images \
    boot_volume_message driver_settings_list debug_log "ACPI, APIC and timers"; do
    grep -q "^check $check: ok" "$work/serial.log" ||
        { echo "FAILED: no \"check $check: ok\""; failures=$((failures + 1)); }
done
grep -q "^check processors: ok: 4 processor(s) arrived" "$work/serial.log" ||
    { echo "FAILED: not every processor arrived"; failures=$((failures + 1)); }
grep -q "^check frame buffer: ok: .*, the logo drawn" "$work/serial.log" ||
    { echo "FAILED: no graphics mode"; failures=$((failures + 1)); }

# orvia-boot boot enters the same kernel on the host and every check that
# applies to it holds, against the kernel file it read from the disk.
status=0
"$ORVIA_BINARY_DIR/orvia-boot" boot --json --cpus 4 --memory 512M "$work/boot.img" \
    >"$work/report.json" 2>"$work/report.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/report.err"; echo "FAILED: orvia-boot boot status $status"; exit 1; }
python3 - "$work/report.json" <<'PYTHON' || failures=$((failures + 1))
import json, sys
report = json.load(open(sys.argv[1]))
expected = {
    "outcome": report["outcome"] == "the kernel was entered",
    "verdict": report["verdict"] == "PASS" and all(c["ok"] for c in report["checks"]),
    "kernel": report["kernel"]["name"] == "kernel_x86_64",
    "modules": sorted(m["name"] for m in report["modules"])
        == ["foreign_module_one", "foreign_module_two"],
    "settings": report["driver_settings"]
        == [{"name": "kernel", "text": "load_symbols true\nserial_debug_output true\n"}],
    "num_cpus": report["kernel_args"]["num_cpus"] == 4,
}
bad = [name for name, ok in expected.items() if not ok]
if bad:
    print("FAILED: orvia-boot boot:", ", ".join(bad))
    sys.exit(1)
PYTHON
[ $failures -eq 0 ] || { cat "$work/serial.log"; exit 1; }

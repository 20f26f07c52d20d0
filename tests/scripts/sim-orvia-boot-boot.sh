#!/usr/bin/env bash
# orvia-boot boot on disks written by orvia-mkdisk: the test kernel's disk
# is entered on two processors and its checks pass, in the text report and
# in the JSON document; a disk without a kernel ends in the boot menu.
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
built=$ORVIA_BINARY_DIR/test-kernel
tool=$ORVIA_BINARY_DIR/orvia-boot
work=$(mktemp -d "$ORVIA_BINARY_DIR/orvia-boot-boot.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"
printf 'load_symbols true\n' >"$work/kernel-settings"
modules=()
for module in test_module_exports test_module_tables test_module_stripped; do
    modules+=(--module "boot=$built/modules/$module")
done
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/kernel.img" --kernel "$built/kernel_x86_64" \
    --settings "kernel=$work/kernel-settings" "${modules[@]}" "$work/tree" >/dev/null
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/no-kernel.img" "${modules[@]}" "$work/tree" >/dev/null

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# DISK EXPECTED_STATUS LINE...: the text report's status and lines.
text_case() {
    local disk=$1 expected=$2 status=0 line
    shift 2
    "$tool" boot --cpus 2 --memory 512M "$work/$disk" >"$work/$disk.txt" 2>&1 || status=$?
    [ "$status" -eq "$expected" ] || fail "$disk: exit status $status, expected $expected"
    for line in "$@"; do
        grep -qxF -- "$line" "$work/$disk.txt" || fail "$disk: no line: $line"
    done
}

text_case kernel.img 0 "outcome: the kernel was entered" "verdict: PASS" \
    "  processors: ok: 2 processor(s) arrived" "  num_cpus: 2" "    load_symbols true"
grep -q "^  kernel_x86_64: text 0xffffffff80000000 size .*, 151 symbols$" "$work/kernel.img.txt" ||
    fail "kernel.img: no kernel image line"
text_case no-kernel.img 1 "outcome: the boot ended in the boot menu, without a boot volume" \
    "screen:"
grep -q "^verdict:" "$work/no-kernel.img.txt" && fail "no-kernel.img: a verdict without a kernel"

"$tool" boot --json --cpus 2 "$work/kernel.img" >"$work/report.json" || fail "--json: exit status"
python3 - "$work/report.json" <<'PYTHON' || fail "--json: fields"
import json, sys
report = json.load(open(sys.argv[1]))
args = report["kernel_args"]
expected = {
    "verdict": report["verdict"] == "PASS",
    "every check ok": report["checks"] and all(c["ok"] for c in report["checks"]),
    "num_cpus": args["num_cpus"] == 2 and len(args["cpu_kernel_stacks"]) == 2,
    "apic ids": [p["apic_id"] for p in report["processors"]] == [0, 1],
    "kernel": report["kernel"]["name"] == "kernel_x86_64"
        and report["kernel"]["entry"] == report["entry"]["address"],
    "modules": sorted(m["name"] for m in report["modules"])
        == ["test_module_exports", "test_module_stripped", "test_module_tables"],
    "settings": report["driver_settings"] == [{"name": "kernel", "text": "load_symbols true\n"}],
    "boot volume message": args["boot_volume_message"]["points_to"] == "the boot volume's message"
        and args["boot_volume_message_size"] > 0,
    "log": "Welcome to the Orvia boot loader!" in report["log"],
}
bad = [name for name, ok in expected.items() if not ok]
if bad:
    print("wrong:", ", ".join(bad))
    sys.exit(1)
PYTHON

if [ $failures -gt 0 ]; then
    cat "$work"/*.txt
    exit 1
fi

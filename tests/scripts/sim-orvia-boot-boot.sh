#!/usr/bin/env bash
# orvia-boot boot on disks written by orvia-mkdisk: the test kernel's disk
# is entered on two processors and its checks pass, in the text report and
# in the JSON document, which also show the boot-volume message, the page
# tables, the memory backed and the boot phases, kernel_args in the record's
# order; disks of 4096-byte sectors (GPT and PC map) boot as well; a disk
# without a kernel ends in the boot menu, which the report's screen shows;
# the kernel settings' 4 GiB limit leaves the memory above 4 GiB out of
# the ranges the kernel is handed; a module of the volume whose inode number
# is that of a module in the system package is loaded as well; read errors
# are counted and named.
set -euo pipefail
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
printf '4gb_memory_limit true\n' >"$work/limit-settings"
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/limit-4g.img" --kernel "$built/kernel_x86_64" \
    --settings "kernel=$work/limit-settings" "${modules[@]}" "$work/tree" >/dev/null
# One padding file in the package makes test_module_tables its node 8, the
# number the volume gives its first module file.
mkdir -p "$work/same-inode/system/add-ons/kernel" "$work/same-inode/home/config/add-ons/kernel/boot"
echo padding >"$work/same-inode/system/add-ons/kernel/a_padding"
cp "$built/modules/test_module_exports" "$work/same-inode/home/config/add-ons/kernel/boot/extra_module"
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/same-inode.img" --kernel "$built/kernel_x86_64" \
    "${modules[@]}" "$work/same-inode" >/dev/null
for table in gpt mbr; do
    "$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/kernel-$table-4k.img" --table "$table" \
        --sector-size 4096 --kernel "$built/kernel_x86_64" "${modules[@]}" "$work/tree" >/dev/null
done

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# DISK EXPECTED_STATUS LINE...: the text report's status and lines; with
# BLOCK_SIZE set, the disk's block size, with MEMORY the machine's memory;
# OPTIONS go to orvia-boot boot.
text_case() {
    local disk=$1 expected=$2 status=0 line
    shift 2
    # shellcheck disable=SC2086 # OPTIONS are words
    "$tool" boot --cpus 2 --memory "${MEMORY:-512M}" --block-size "${BLOCK_SIZE:-512}" \
        ${OPTIONS:-} "$work/$disk" \
        >"$work/$disk.txt" 2>&1 || status=$?
    [ "$status" -eq "$expected" ] || fail "$disk: exit status $status, expected $expected"
    for line in "$@"; do
        grep -qxF -- "$line" "$work/$disk.txt" || fail "$disk: no line: $line"
    done
}

# With two processors the start-up code's pages below 1 MiB are the loader's
# code (type 1) in the firmware's final map.
text_case kernel.img 0 "outcome: the kernel was entered" "verdict: PASS" \
    "  0x8000-0xa000  0 0x1 0x8" \
    "  processors: ok: 2 processor(s) arrived, CR0 0x80010031 and CR4 0x668 on processor 0" \
    "  num_cpus: 2" "    load_symbols true" \
    "memory: 512 MiB, 512 MiB backed by the simulated machine" "  packaged (BOOL): true" \
    "  0xffffff0000000000 -> 0x0 size 0x100000000, 2M pages, present writable global"
grep -q "^boot volume message: [0-9]* bytes at 0xffffffff8[0-9a-f]*, what 0x0$" \
    "$work/kernel.img.txt" || fail "kernel.img: no boot volume message line"
grep -q "^  disk identifier (RAWT): 79 bytes: [0-9a-f][0-9a-f] " "$work/kernel.img.txt" ||
    fail "kernel.img: no disk identifier line"
grep -q "^  kernel entry: [0-9]*\.[0-9]\{3\} ms, at [0-9]*\.[0-9]\{3\} ms$" \
    "$work/kernel.img.txt" || fail "kernel.img: no kernel entry phase"
grep -q "^peak memory: heap high-water mark [1-9][0-9]* of 33554432 bytes, firmware pages at most [1-9][0-9]* at once$" \
    "$work/kernel.img.txt" || fail "kernel.img: no peak memory line"
grep -q "^  loader data: at most [1-9][0-9]* pages, [0-9]* held at the end$" \
    "$work/kernel.img.txt" || fail "kernel.img: no loader data pages"
# Every entry of the kernel's symbol table is loaded.
symbols=$(LC_ALL=C readelf -sW "$built/kernel_x86_64" |
    sed -n "s/^Symbol table '.symtab' contains \([0-9]*\) entries:$/\1/p")
grep -q "^  kernel_x86_64: text 0xffffffff80000000 size .*, $symbols symbols$" "$work/kernel.img.txt" ||
    fail "kernel.img: no kernel image line"
text_case no-kernel.img 1 "outcome: the boot ended in the boot menu, without a boot volume" \
    "screen:" "boot phases:" "memory: 512 MiB, 512 MiB backed by the simulated machine"
grep -q "^  devices and partitions: [0-9]*\.[0-9]\{3\} ms, at " "$work/no-kernel.img.txt" ||
    fail "no-kernel.img: no phase of the devices"
grep -q "^verdict:" "$work/no-kernel.img.txt" && fail "no-kernel.img: a verdict without a kernel"
# The screen holds the menu the boot ended in.
sed -n '/^screen:$/,/^log:$/p' "$work/no-kernel.img.txt" | grep -q "^ *Select boot volume (Current: " ||
    fail "no-kernel.img: no menu on the screen"

# The system partition's type zeroed in the primary table: the firmware sees
# no partition to start the loader from, and never starts it.
cp "$work/kernel.img" "$work/no-esp.img"
python3 "$ORVIA_SOURCE_DIR/tests/support/gpt-primary.py" "$work/no-esp.img" e:0:Q:0 e:8:Q:0
text_case no-esp.img 1 \
    "outcome: the machine stopped: the firmware found no loader on its disks and went to its shell"
grep -q "^BdsDxe: failed to load Boot0001 from " "$work/no-esp.img.txt" ||
    fail "no-esp.img: the firmware's line is not on the screen"
grep -q "Welcome" "$work/no-esp.img.txt" && fail "no-esp.img: the loader ran"

# 6 GiB, of which 5184 MiB are described from 4 GiB on: all of that is
# ignored, as are the 640 KiB below 1 MiB, and the test kernel finds no range
# beyond 4 GiB.
MEMORY=6G text_case limit-4g.img 0 "outcome: the kernel was entered" "verdict: PASS" \
    "  ignored_physical_memory: 0x1440a0000" \
    "ignore_physical_memory_ranges_beyond_4gb(): ignoring range: 0x100000000 - 0x244000000"
grep -q "^  physical memory: ok: .*, limited to 4 GiB$" "$work/limit-4g.img.txt" ||
    fail "limit-4g.img: the test kernel did not hold the ranges to the limit"

# Both modules of one number are handed over, the volume's first.
node() { "$tool" stat "$@" | sed -n 's/^node: //p'; }
package=$(node --boot "$work/same-inode.img" system/add-ons/kernel/boot/test_module_tables)
volume=$(node "$work/same-inode.img" /boot/home/config/add-ons/kernel/boot/extra_module)
[ -n "$package" ] && [ "$package" = "$volume" ] ||
    fail "same-inode.img: node $package in the package, inode $volume on the volume"
text_case same-inode.img 0 "outcome: the kernel was entered" "verdict: PASS" \
    "modules: 4 loaded: extra_module, test_module_tables, test_module_stripped, test_module_exports"

# Disks of 4096-byte sectors boot when the firmware's disk has those blocks;
# the partition offset is in bytes either way.
for table in gpt mbr; do
    disk=kernel-$table-4k.img
    BLOCK_SIZE=4096 text_case "$disk" 0 "outcome: the kernel was entered" "verdict: PASS"
    # The Orvia partition is the last one.
    start=$(LC_ALL=C.UTF-8 fdisk -b 4096 -l -o Start "$work/$disk" | tail -n 1 | tr -d ' ')
    grep -qxF "  partition offset (LLNG): $((start * 4096)) ($(printf '%#x' $((start * 4096))))" \
        "$work/$disk.txt" || fail "$disk: no partition offset of sector $start"
done

# 2G: more than the simulated machine backs, the rest is described at 4 GiB.
"$tool" boot --json --cpus 2 --memory 2G "$work/kernel.img" >"$work/report.json" ||
    fail "--json: exit status"
LC_ALL=C.UTF-8 sfdisk --json "$work/kernel.img" >"$work/table.json"
python3 - "$work/report.json" "$work/table.json" <<'PYTHON' || fail "--json: fields"
import json, re, sys
report = json.load(open(sys.argv[1]))
table = json.load(open(sys.argv[2]))["partitiontable"]
args = report["kernel_args"]
fields = {f["name"]: (f["type"], f["values"]) for f in report["boot_volume_message"]["fields"]}
partition = [p for p in table["partitions"] if p["name"] == "Orvia"][0]
raw = fields.get("disk identifier", ("", [{}]))[1][0]

def page_range(r):
    return (int(r["virtual"], 16), int(r["physical"], 16), int(r["size"], 16), r["page_size"],
            r["flags"])

pages = [page_range(r) for r in report["page_tables"]]
kernel_space = [r for r in pages if r[0] >= 0xFFFFFFFF80000000]
GiB, base = 1 << 30, 0xFFFFFFFF80000000
allocated = args["virtual_allocated"][0]
def mapped(start, size):
    return any(r[0] <= start and start + size <= r[0] + r[2] for r in kernel_space)
text, data = report["kernel"]["text"], report["kernel"]["data"]
# 960 MiB backed and 1088 MiB at 4 GiB: the window reaches 6 GiB.
window = 6 * GiB
phases = [(p["phase"], p["ms"], p["at_ms"]) for p in report["boot_phases"]]
peak = report["peak_memory"]
types = {t["type"]: (t["at_most"], t["held_at_end"]) for t in peak["firmware_pages"]}
shown_memory = "memory: heap high-water mark %d of %d bytes; firmware pages at most %d at once" % (
    peak["heap_high_water_mark"], peak["heap_size"], peak["firmware_pages_at_most"]) + "".join(
    ", %s %d (%d held now)" % (t["type"], t["at_most"], t["held_at_end"])
    for t in peak["firmware_pages"])
logged_memory = re.search(r"^memory: heap .*$", report["log"], re.M)
logged_memory = logged_memory and logged_memory.group(0)
logged = [(name, float(ms), float(at)) for name, ms, at in re.findall(
    r"boot time: (.+?) +([0-9.]+) ms, at +([0-9.]+) ms\n", report["log"])]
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
    "memory": report["memory"] == {"requested": 2 << 30, "backed": 960 << 20,
                                   "described_above_4g": 1088 << 20},
    "message fields": set(fields) == {"boot method", "disk identifier", "partition offset",
                                      "packaged"},
    "partition offset": fields["partition offset"] ==
        ("LLNG", [partition["start"] * table["sectorsize"]]),
    "packaged": fields["packaged"] == ("BOOL", [True]),
    "boot method": fields["boot method"] == ("LONG", [0]),
    "disk identifier": raw.get("size") == 79 and len(raw.get("hex", "").split()) == 79,
    "identity map": pages[0] == (0, 0, window, "2M", ["present", "writable", "global"]),
    "window": pages[1] == (0xFFFFFF0000000000, 0, window, "2M",
                           ["present", "writable", "global"]),
    "nothing else": len(pages) == 2 + len(kernel_space),
    "kernel space": all(r[3] == "4K" and r[4] == ["present", "writable", "global"]
                        and r[0] + r[2] <= int(allocated["start"], 16)
                        + int(allocated["size"], 16) for r in kernel_space),
    "kernel text and data": mapped(int(text["start"], 16), int(text["size"], 16))
        and mapped(int(data["start"], 16), int(data["size"], 16))
        and kernel_space[0][0] == base,
    # The record as the kernel receives it: in the loader's image pages,
    # which the identity map covers.
    "entry kernel_args": report["entry"]["kernel_args"]["points_to"] == "the kernel_args record"
        and 0 < int(report["entry"]["kernel_args"]["address"], 16) < window,
    "phases": phases == logged and [p[0] for p in phases][-1] == "kernel entry"
        and len(phases) == 16,
    # The log's line holds the same figures; the heap's region (8192 pages)
    # is loader data, the disks' read cache boot services data.
    "peak memory": logged_memory == shown_memory
        and types.get("loader data", (0, 0))[0] >= 8192 and "boot services data" in types
        and all(held <= most <= peak["firmware_pages_at_most"] for most, held in types.values())
        and peak["firmware_pages_at_most"] <= sum(most for most, _ in types.values())
        and 0 < peak["heap_high_water_mark"] <= peak["heap_size"] == 8192 * 4096,
}
bad = [name for name, ok in expected.items() if not ok]
if bad:
    print("wrong:", ", ".join(bad))
    sys.exit(1)
PYTHON

# kernel_args in the record's order, each field once, in text and JSON; the
# range counts go with their lists and the reserved gaps are left out.
python3 - "$ORVIA_SOURCE_DIR/src/system/boot/loader/kernel_args.h" "$work/kernel.img.txt" \
    "$work/report.json" <<'PYTHON' || fail "kernel_args: not in the record's order"
import json, re, sys
header = open(sys.argv[1]).read()
record = re.search(r"struct kernel_args \{(.*?)\} B_PACKED;", header, re.S).group(1)
fields = [name for name in re.findall(r"(\w+)(?:\[\w+\])?;", record)
          if not name.startswith("reserved_")
          and not (name.endswith("_count") and name != "video_table_count")]
text = open(sys.argv[2]).read()
section = text.split("\nkernel_args:\n", 1)[1].split("\nkernel:\n", 1)[0]
shown = re.findall(r"^  (\w+):", section, re.M)
keys = list(json.load(open(sys.argv[3]))["kernel_args"])
if shown != fields or keys != fields:
    print("record:", fields)
    print("text:  ", shown)
    print("json:  ", keys)
    sys.exit(1)
PYTHON

# A block that never reads is named in the report, here the GUID table's
# header, whose backup serves instead; one that fails once is read again.
OPTIONS="--bad-block 1" text_case kernel.img 0 "verdict: PASS" \
    "  Could not read disk 0 at block 1: Device read error"
OPTIONS="--flaky-block 1" text_case kernel.img 0 "verdict: PASS" \
    "disk reads: 1 failed, 0 tried again"

if [ $failures -gt 0 ]; then
    cat "$work"/*.txt
    exit 1
fi

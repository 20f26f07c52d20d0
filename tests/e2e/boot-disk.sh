#!/usr/bin/env bash
# One boot of the table in boots.txt: writes a disk with orvia-mkdisk (the
# loader of the build, the test kernel and its modules) and boots it in QEMU
# on OVMF; the test kernel's verdict, with every processor arrived, or the
# loader's boot menu decides.
#
#   boot-disk.sh CONTENTS SECOND_DISK OUTCOME [MKDISK_OPTION... --] [QEMU_BOOT_OPTION...]
#
# CONTENTS     kernel (with a settings file), kernel-4g (whose settings also
#              ask to ignore the memory beyond 4 GiB), kernel-same-inode (a
#              module on the volume with the inode number of a module in
#              the system package, both to be handed over), no-kernel or
#              broken-kernel
# SECOND_DISK  none; native: another disk ahead of the boot disk whose
#              table also holds an Orvia partition, with a broken kernel, so
#              that booting from it would fail (the firmware connects it
#              when the row's options give it a boot option); or
#              system-only: the boot disk holds only the loader's EFI system
#              partition and the disk written is a second one ahead of it,
#              which the firmware leaves unconnected, so that only a loader
#              that connects it boots
# OUTCOME      pass, menu, or agree: a pass whose hand-off is then compared
#              fact by fact with what orvia-boot boot reports for a copy of
#              the same disk on the simulated machine (compare-hand-off.py)
#
# Besides qemu-boot's options: --read-error WHERE:WHEN fails reads of one
# sector of the boot disk through QEMU's blkdebug driver, WHERE free (unused,
# 200 KiB into a packaged volume), kernel (the middle of the kernel's first
# segment on a plain volume) or package (inside the system package), WHEN
# once or always; the loader must have met the error, and a menu names it
# after the loader has tried the block again. --far-volume moves the Orvia
# partition to the very end of a sparse 3 TiB disk, beyond 2 TiB (a GUID
# table of 512-byte sectors).
set -euo pipefail
contents=$1 second=$2 outcome=$3
shift 3
mkdisk_options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    mkdisk_options+=("$1")
    shift
done
[ $# -gt 0 ] && shift
qemu_options=("$@")

built=$ORVIA_BINARY_DIR/test-kernel
work=$(mktemp -d "$ORVIA_BINARY_DIR/e2e-boot.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"

modules=()
for module in test_module_exports test_module_tables test_module_stripped; do
    modules+=(--module "boot=$built/modules/$module")
done
# A kernel that is not an image goes in with a tree: --kernel refuses it.
mkdir -p "$work/broken/system"
echo "not an image" >"$work/broken/system/kernel_x86_64"
tree=$work/tree
case "$contents" in
    kernel|kernel-4g|kernel-same-inode)
        printf 'serial_debug_output true\n' >"$work/kernel"
        [ "$contents" != kernel-4g ] || printf '4gb_memory_limit true\n' >>"$work/kernel"
        disk_options=(--kernel "$built/kernel_x86_64" --settings "kernel=$work/kernel") ;;
    no-kernel) disk_options=() ;;
    broken-kernel) disk_options=(); tree=$work/broken ;;
    *) echo "boot-disk: unknown contents $contents" >&2; exit 2 ;;
esac
if [ "$contents" = kernel-same-inode ]; then
    # One padding file in the package makes test_module_tables its node 8,
    # the number the volume gives its first module file.
    mkdir -p "$work/tree/system/add-ons/kernel" "$work/tree/home/config/add-ons/kernel/boot"
    echo padding >"$work/tree/system/add-ons/kernel/a_padding"
    cp "$built/modules/test_module_exports" "$work/tree/home/config/add-ons/kernel/boot/extra_module"
fi
if [ "$outcome" = agree ]; then
    # Symbols loaded, so that their counts are compared, and a second text,
    # so that the order of the settings list is.
    printf 'load_symbols true\n' >>"$work/kernel"
    printf 'mode agreed\n' >"$work/second-settings"
    disk_options+=(--settings "agree=$work/second-settings")
fi
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/boot.img" "${mkdisk_options[@]}" "${disk_options[@]}" \
    "${modules[@]}" "$tree"

boot_disk=(--disk "$work/boot.img")
case "$second" in
    none) ;;
    native)
        "$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/second.img" --table gpt \
            --volume-name Other "$work/broken"
        qemu_options+=(--second-disk "$work/second.img") ;;
    system-only)
        boot_disk=("$ORVIA_BINARY_DIR/efi/BOOTX64.EFI")
        qemu_options+=(--second-disk "$work/boot.img") ;;
    *) echo "boot-disk: unknown second disk $second" >&2; exit 2 ;;
esac

smp=1
memory=256M
sector_size=512
read_error=""
far_volume=0
options=()
for ((i = 0; i < ${#qemu_options[@]}; i++)); do
    case "${qemu_options[$i]}" in
        --smp) smp=${qemu_options[$((i + 1))]} ;;
        --memory) memory=${qemu_options[$((i + 1))]} ;;
        --sector-size) sector_size=${qemu_options[$((i + 1))]} ;;
        --read-error) read_error=${qemu_options[$((i + 1))]}; i=$((i + 1)); continue ;;
        --far-volume) far_volume=1; continue ;;
    esac
    options+=("${qemu_options[$i]}")
done
qemu_options=("${options[@]}")
if [ $far_volume -eq 1 ]; then
    # The partitions' bytes go where the new table puts them; dd skips the
    # zeros, so that the disk stays sparse.
    far=$work/far.img
    truncate -s 3T "$far"
    sectors=$(($(stat -c %s "$far") / 512))
    read -r esp_start esp_size ofs_start ofs_size < <(sfdisk --json "$work/boot.img" |
        python3 -c 'import json, sys
p = json.load(sys.stdin)["partitiontable"]["partitions"]
print(p[0]["start"], p[0]["size"], p[1]["start"], p[1]["size"])')
    # Up to the last usable sector, before the backup table's 33.
    far_start=$((sectors - 33 - ofs_size))
    printf 'label: gpt\nunit: sectors\n\nstart=%s, size=%s, type=%s, name="EFI system"\nstart=%s, size=%s, type=%s, name="Orvia"\n' \
        "$esp_start" "$esp_size" C12A7328-F81F-11D2-BA4B-00A0C93EC93B \
        "$far_start" "$ofs_size" 8F3A2C71-5D4E-4B09-A6C3-1E7D2B9F0A54 |
        sfdisk --quiet --no-reread --no-tell-kernel "$far" >/dev/null 2>&1
    placed=$(sfdisk --json "$far" | python3 -c 'import json, sys
print(json.load(sys.stdin)["partitiontable"]["partitions"][1]["start"])')
    [ "$placed" = "$far_start" ] ||
        { echo "FAILED: sfdisk did not place the partition at sector $far_start" >&2; exit 1; }
    for part in "$esp_start $esp_start $esp_size" "$ofs_start $far_start $ofs_size"; do
        read -r from to count <<<"$part"
        dd if="$work/boot.img" of="$far" bs=512 skip="$from" seek="$to" count="$count" \
            conv=sparse,notrunc status=none
    done
    mv "$far" "$work/boot.img"
    echo "the Orvia partition: sectors $far_start-$((far_start + ofs_size - 1)) of $sectors," \
        "$(($(stat -c %b "$work/boot.img") * 512 / 1024)) KiB allocated"
fi
if [ -n "$read_error" ]; then
    sector=$(python3 "$ORVIA_SOURCE_DIR/tests/e2e/fault-sector.py" "$work/boot.img" \
        "${read_error%%:*}" "$built/kernel_x86_64")
    once=off
    [ "${read_error#*:}" = once ] && once=on
    printf '[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "%s"\nonce = "%s"\n' \
        "$sector" "$once" >"$work/blkdebug.conf"
    qemu_options+=(--blkdebug "$work/blkdebug.conf")
fi
case "$outcome" in
    # The test kernel ends the machine with 33 after a pass.
    pass|agree) expected=(--exit-status 33 --expect "check processors: ok: $smp processor(s) arrived"
        --expect "test kernel: PASS") ;;
    # The main menu with its title, on the firmware's console mirrored to the
    # serial line; the volume cannot boot, so "Continue booting" is disabled.
    menu) expected=(--expect "Orvia Boot Loader" --expect "Select boot volume"
        --expect "Select safe mode options" --expect "Select debug options"
        --expect "Reboot" --expect "Cannot continue booting")
        # The help line may break before "disk".
        [ -z "$read_error" ] || expected+=(--expect "disk 0 at block $sector: Device read error") ;;
    *) echo "boot-disk: unknown outcome $outcome" >&2; exit 2 ;;
esac
"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 90 "${boot_disk[@]}" "${qemu_options[@]}" \
    "${expected[@]}" >"$work/serial.log" 2>&1 ||
    { cat "$work/serial.log"; echo "FAILED: $contents, second disk $second, expected $outcome" >&2
      exit 1; }
grep -E "^(check |test kernel:)" "$work/serial.log" || true
if [ -n "$read_error" ]; then
    grep "Device read error" "$work/serial.log" ||
        { echo "FAILED: the loader met no read error at sector $sector" >&2; exit 1; }
    # Before it fails for good, a read that holds the block is tried again.
    if [ "$outcome" = menu ]; then
        retried=0
        while read -r first last; do
            [ "$first" -le "$sector" ] && [ "$sector" -le "$last" ] && retried=1
        done < <(sed -nE 's/.*reading blocks ([0-9]+)-([0-9]+) failed: Device read error, retry 3 of 3$/\1 \2/p' \
            "$work/serial.log")
        [ $retried -eq 1 ] || { echo "FAILED: block $sector was not tried again" >&2; exit 1; }
    fi
fi
# Connecting costs time: the loader does it only when the boot disk fails it.
connected=$(grep "^connecting .* handles started drivers" "$work/serial.log" || true)
[ -z "$connected" ] || echo "$connected"
if [ "$second" = system-only ] && [ -z "$connected" ]; then
    echo "FAILED: the loader booted without connecting the second disk" >&2; exit 1
elif [ "$second" != system-only ] && [ "$outcome" != menu ] && [ -n "$connected" ]; then
    echo "FAILED: the loader connected controllers although the boot disk holds the volume" >&2
    exit 1
fi
if [ "$outcome" != menu ]; then
    # The boot volume's message tells the kernel whether it is packaged.
    packaged=packaged
    [[ " ${mkdisk_options[*]} " == *" --plain "* ]] && packaged="not packaged"
    grep -q "^check boot volume: ok: .*, $packaged$" "$work/serial.log" ||
        { echo "FAILED: the boot volume is not said to be $packaged" >&2; exit 1; }
fi
if [ "$contents" = kernel-4g ]; then
    grep -q "^check physical memory: ok: .*, limited to 4 GiB$" "$work/serial.log" &&
        grep -q "^ignore_physical_memory_ranges_beyond_4gb(): ignoring range: 0x100000000 - " \
            "$work/serial.log" ||
        { echo "FAILED: the memory beyond 4 GiB was not ignored" >&2; exit 1; }
fi
if [ "$contents" = kernel-same-inode ]; then
    node() { "$ORVIA_BINARY_DIR/orvia-boot" stat "$@" | sed -n 's/^node: //p'; }
    package=$(node --boot "$work/boot.img" system/add-ons/kernel/boot/test_module_tables)
    volume=$(node "$work/boot.img" /boot/home/config/add-ons/kernel/boot/extra_module)
    [ -n "$package" ] && [ "$package" = "$volume" ] ||
        { echo "FAILED: node $package in the package, inode $volume on the volume" >&2; exit 1; }
    for module in extra_module test_module_tables; do
        grep -q "^handed module .* name $module$" "$work/serial.log" ||
            { echo "FAILED: $module (inode $volume) was not handed over" >&2; exit 1; }
    done
fi
[ "$outcome" = agree ] || exit 0

compare=$ORVIA_SOURCE_DIR/tests/e2e/compare-hand-off.py
cp "$work/boot.img" "$work/host.img"
"$ORVIA_BINARY_DIR/orvia-boot" boot --json --cpus "$smp" --memory "$memory" \
    --block-size "$sector_size" "$work/host.img" >"$work/report.json" || { echo "FAILED: orvia-boot boot did not pass" >&2; exit 1; }
python3 "$compare" "$work/serial.log" "$work/report.json" ||
    { echo "FAILED: orvia-boot's report and the test kernel disagree" >&2; exit 1; }

# Any fact changed on the host's side, and a kernel that said nothing, are
# caught: the agreement above cannot hold by default.
python3 "$compare" /dev/null "$work/report.json" >"$work/doctored.out" &&
    { echo "FAILED: no facts of the kernel compared as agreeing" >&2; exit 1; }
failures=0
while IFS='|' read -r fact change; do
    python3 -c "import json, sys
r = json.load(open(sys.argv[1]))
$change
json.dump(r, open(sys.argv[2], 'w'))" "$work/report.json" "$work/doctored.json"
    if python3 "$compare" "$work/serial.log" "$work/doctored.json" >"$work/doctored.out" ||
        ! grep -q "^$fact: " "$work/doctored.out"; then
        echo "FAILED: a changed $fact went unnoticed:"
        cat "$work/doctored.out"
        failures=$((failures + 1))
    fi
done <<'CHANGES'
args_size|r["kernel_args"]["args_size"] -= 12
cpus|r["kernel_args"]["num_cpus"] += 1
cpu 1 stack|s = r["processors"][1]["stack"]; s["start"] = hex(int(s["start"], 16) + 0x1000)
kernel entry|r["kernel"]["entry"] = hex(int(r["kernel"]["entry"], 16) + 16)
module 2 symbols|r["modules"][2]["symbols"] += 1
module count|del r["modules"][0]
settings 0 crc32|e = r["driver_settings"][0]; e["text"] = e["text"].upper()
boot volume message bytes|m = bytearray.fromhex(r["boot_volume_message_bytes"]); m[12] ^= 1; r["boot_volume_message_bytes"] = m.hex()
CHANGES
exit $((failures > 0))

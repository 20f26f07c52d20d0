#!/usr/bin/env bash
# orvia-boot volume picks the OFS partition of orvia-mkdisk's disks as the
# boot volume, and --boot reads the kernel from the system package (or the
# plain system directory) byte for byte, also in an older state; a state
# without a kernel is warned of when written and shown as not bootable.
source "$ORVIA_SOURCE_DIR/tests/support/mkdisk-checks.sh"

tree=$work/tree
mkdir -p "$tree/system/settings"
# The packages' settings hide one module of the system package.
printf 'Package orvia {\n\tEntryBlacklist {\n\t\tadd-ons/kernel/boot/hidden\n\t}\n}\n' \
    >"$tree/system/settings/packages"
fake_loader "$work/loader.efi" 100000
fake_kernel "$work/kernel" 300000
head -c 5 /dev/urandom >"$work/module"
mkdir -p "$work/old"
echo "old kernel" >"$work/old/kernel_x86_64"
old=state_2024-01-31_10:00:00
mkdir -p "$work/no-kernel/bin"
echo "a file" >"$work/no-kernel/bin/file"

boot() { "$build/orvia-boot" "$@"; }

for case in "gpt 512 packaged" "mbr 512 plain" "gpt 4096 plain" "mbr 4096 packaged"; do
    read -r table sector kind <<<"$case"
    echo "== $case"
    disk=$work/disk.img
    options=(--table "$table" --sector-size "$sector" --loader "$work/loader.efi"
        --kernel "$work/kernel" --module "boot=$work/module" --module "boot/hidden=$work/module")
    [ "$kind" = plain ] && options+=(--plain)
    [ "$kind" = packaged ] &&
        options+=(--old-state "$old:$work/old" --old-state "2023-06-01:$work/no-kernel")
    "$mkdisk" -o "$disk" "${options[@]}" "$tree" 2>"$work/mkdisk.err"
    warnings=$(cat "$work/mkdisk.err")
    [ "$kind" = plain ] || expect_text "$warnings" "orvia-mkdisk: warning: the package state \
state_2023-06-01 has no kernel (kernel_x86 or kernel_x86_64 at the top of its system package \
$work/no-kernel): the boot menu lists it, but it cannot boot" "mkdisk warnings"
    mapfile -t rows < <(partitions "$disk" "$sector")
    read -r ofs_start _ <<<"${rows[1]}"

    report=$(boot volume --json --block-size "$sector" "$disk")
    field() { python3 -c "import json, sys; r = json.load(sys.stdin); print($1)" <<<"$report"; }
    expect_text "$(field 'r["partition_offset"]')" $((ofs_start * sector)) "boot partition"
    expect_text "$(field 'r["volume_name"]')" Orvia "boot volume name"
    expect_text "$(field 'r["candidates"][-1]["outcome"]')" chosen "last candidate"
    boot cat --boot --block-size "$sector" "$disk" system/kernel_x86_64 >"$work/out"
    expect_same "$work/out" "$work/kernel" "kernel"
    modules=$(boot ls --boot --block-size "$sector" "$disk" system/add-ons/kernel/boot |
        grep -v '^\.' | tr '\n' ' ')

    if [ "$kind" = plain ]; then
        expect_text "$(field 'r["packaged"]')" False "packaged"
        expect_text "$modules" "hidden module " "plain modules"
        continue
    fi
    expect_text "$(field 'r["packaged"]')" True "packaged"
    expect_text "$(field 'r["system_package"]')" orvia.fpkg "system package"
    expect_text "$(field '[(s["display_name"], s["bootable"], s.get("why")) for s in r["states"]]')" \
        "[('Latest state', True, None), ('2024-01-31 10:00:00', True, None), \
('2023-06-01', False, 'no kernel (system/kernel_x86 or system/kernel_x86_64) in its system package')]" \
        "states"
    expect_text "$modules" "module " "packaged modules without the blocked entry"
    expect_text "$(boot ls --boot --block add-ons/kernel/boot/module --block-size "$sector" "$disk" \
        system/add-ons/kernel/boot | grep -v '^\.' | tr '\n' ' ')" "" "modules with a blocklist"
    expect_text "$(boot cat --boot --state "$old" --block-size "$sector" "$disk" \
        system/kernel_x86_64)" "old kernel" "old state's kernel"
done
echo "all boot volumes found"

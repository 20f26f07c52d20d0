#!/usr/bin/env bash
# orvia-mkdisk writes packaged and plain installations on GUID and PC-map
# disks with 512- and 4096-byte sectors; every part is read back.
source "$ORVIA_SOURCE_DIR/tests/support/mkdisk-checks.sh"

# The parts: a tree with a kernel that --kernel replaces, a module, a file
# beside the system, the packages' settings file; an older state.
tree=$work/tree
mkdir -p "$tree/system/add-ons/kernel/boot" "$tree/system/settings" "$tree/home/notes"
echo "kernel of the tree" >"$tree/system/kernel_x86_64"
head -c 200000 /dev/urandom >"$tree/system/add-ons/kernel/boot/tree_module"
echo "user file" >"$tree/home/notes/readme"
printf 'Package orvia {\n\tEntryBlacklist {\n\t\tadd-ons/kernel/boot/tree_module\n\t}\n}\n' \
    >"$tree/system/settings/packages"
fake_loader "$work/loader.efi" 100000
fake_kernel "$work/kernel" 70000
head -c 5 /dev/urandom >"$work/module"
printf 'disable_smp true\n' >"$work/safemode"
mkdir -p "$work/old"
echo "old kernel" >"$work/old/kernel_x86_64"
"$build/orvia-fpkg" create -o "$work/orvia-2.fpkg" "$work/old"
# The tool links the user's files into what it writes: its own system
# package must not be written through a link to this one (a packaged
# installation's file of that name is replaced).
echo "the user's file" >"$work/user-file"
# Where links cannot reach (another file system), files are copied with
# their modes.
for other in /dev/shm /tmp /run; do
    if [ -d "$other" ] && [ -w "$other" ] && [ "$(stat -c %d "$other")" != "$(stat -c %d "$work")" ]; then
        elsewhere=$(mktemp -d "$other/mkdisk-test.XXXXXX")
        trap 'rm -rf "$work" "$elsewhere"' EXIT
        mv "$work/kernel" "$elsewhere/kernel"
        ln -s "$elsewhere/kernel" "$work/kernel"
        break
    fi
done
chmod 750 "$work/kernel"

# TABLE SECTOR_SIZE KIND COMPRESSION [--size SIZE]
cases=(
    "gpt 512 packaged zstd"
    "mbr 512 plain zstd --size 64M"
    "gpt 4096 plain zstd"
    "mbr 4096 packaged zlib"
)

for case in "${cases[@]}"; do
    read -r table sector kind compression size_options <<<"$case"
    echo "== $case"
    disk=$work/disk-$table-$sector-$kind.img
    options=(--table "$table" --sector-size "$sector" --loader "$work/loader.efi"
        --kernel "$work/kernel" --module "boot/extra=$work/module"
        --settings "safemode=$work/safemode" --volume-name "Test Volume"
        --compression "$compression")
    rm -rf "$tree/system/packages"
    if [ "$kind" = plain ]; then
        options+=(--plain)
    else
        mkdir "$tree/system/packages"
        cp "$work/user-file" "$tree/system/packages/orvia.fpkg"
    fi
    [ "$kind" = packaged ] && options+=(--old-state "2024-01-31_10:00:00:$work/old"
        --old-state "state_2023-12-01:$work/orvia-2.fpkg")
    # shellcheck disable=SC2086
    "$mkdisk" -o "$disk" "${options[@]}" $size_options "$tree"

    # The table: the ESP at 1 MiB, the OFS partition right behind it, both of
    # their native types, inside the disk.
    disk_size=$(stat -c %s "$disk")
    [ -z "$size_options" ] || expect_text "$disk_size" $((64 << 20)) "disk size"
    mapfile -t rows < <(partitions "$disk" "$sector")
    expect_text "${#rows[@]}" 2 "partition count"
    read -r esp_start esp_sectors esp_type <<<"${rows[0]}"
    read -r ofs_start ofs_sectors ofs_type <<<"${rows[1]}"
    if [ "$table" = gpt ]; then
        expect_text "$esp_type $ofs_type" \
            "c12a7328-f81f-11d2-ba4b-00a0c93ec93b 8f3a2c71-5d4e-4b09-a6c3-1e7d2b9f0a54" types
    else
        expect_text "$esp_type $ofs_type" "ef eb" types
    fi
    expect_text $((esp_start * sector)) $((1 << 20)) "ESP offset"
    expect_text "$ofs_start" $((esp_start + esp_sectors)) "OFS start"
    ofs_offset=$((ofs_start * sector))
    ofs_size=$((ofs_sectors * sector))
    [ $((ofs_offset + ofs_size)) -le $((disk_size - (1 << 20))) ] || fail "OFS partition too large"
    [ -z "$size_options" ] || expect_text $((ofs_offset + ofs_size)) $((63 << 20)) "OFS end"

    # The ESP: FAT32 for the firmware (at least 65,525 clusters) with the
    # disk's sector size, holding the loader byte for byte.
    read -r clusters fat_sector < <(fat_geometry "$disk" $((esp_start * sector)))
    [ "$clusters" -ge 65525 ] || fail "ESP has $clusters clusters: not FAT32"
    expect_text "$fat_sector" "$sector" "ESP sector size"
    esp="$disk@@$((esp_start * sector))"
    mdir -b -i "$esp" ::/EFI/BOOT | grep -qx "::/EFI/BOOT/BOOTX64.EFI" || fail "no loader in ESP"
    mtype -i "$esp" ::/EFI/BOOT/BOOTX64.EFI >"$work/esp-loader"
    expect_same "$work/esp-loader" "$work/loader.efi" "loader on the ESP"

    # The OFS volume, through the loader's own partition scanner and its
    # choice of the boot volume.
    boot() { "$build/orvia-boot" "$1" --block-size "$sector" "${@:2}"; }
    root="/Test Volume"
    read_file() { boot cat "$disk" "$root/$1"; }
    boot volume "$disk" >"$work/volume"
    grep -qx "partition offset: $ofs_offset" "$work/volume" || fail "boot volume: $(cat "$work/volume")"
    grep -qx "packaged: $([ "$kind" = packaged ] && echo yes || echo no)" "$work/volume" ||
        fail "packaged or not: $(cat "$work/volume")"
    boot cat --boot "$disk" system/kernel_x86_64 >"$work/out"
    expect_same "$work/out" "$work/kernel" "kernel the loader opens"
    read_file home/notes/readme >"$work/out"
    expect_same "$work/out" "$tree/home/notes/readme" "file beside the system"
    read_file home/config/settings/kernel/drivers/safemode >"$work/out"
    expect_same "$work/out" "$work/safemode" "settings file"

    if [ "$kind" = plain ]; then
        read_file system/kernel_x86_64 >"$work/out"
        expect_same "$work/out" "$work/kernel" "plain kernel"
        read_file system/add-ons/kernel/boot/extra/module >"$work/out"
        expect_same "$work/out" "$work/module" "plain module"
        read_file system/add-ons/kernel/boot/tree_module >"$work/out"
        expect_same "$work/out" "$tree/system/add-ons/kernel/boot/tree_module" "plain tree module"
        boot stat "$disk" "$root/system/packages" >/dev/null 2>&1 && fail "packages on a plain disk"
        continue
    fi

    # Packaged: the latest state's list names the system package, which holds
    # the system files; the packages' settings stay beside it on the volume.
    expect_text "$(read_file system/packages/administrative/activated-packages)" orvia.fpkg \
        "activated packages"
    read_file system/settings/packages >"$work/out"
    expect_same "$work/out" "$tree/system/settings/packages" "packages settings file"
    # ... where the loader finds it: the entry it blocks is not in the tree.
    expect_text "$(boot ls --boot "$disk" system/add-ons/kernel/boot | grep -v '^\.' | tr '\n' ' ')" \
        "extra " "modules the loader sees"
    read_file system/packages/orvia.fpkg >"$work/system.fpkg"
    "$build/orvia-fpkg" info "$work/system.fpkg" | grep -qx "compression: $compression" ||
        fail "not $compression"
    "$build/orvia-fpkg" info "$work/system.fpkg" | grep -qx "name: orvia" || fail "package name"
    expect_text "$("$build/orvia-fpkg" list "$work/system.fpkg" | awk '{print $3}' | sort | tr '\n' ' ')" \
        "add-ons add-ons/kernel add-ons/kernel/boot add-ons/kernel/boot/extra add-ons/kernel/boot/extra/module add-ons/kernel/boot/tree_module kernel_x86_64 " \
        "system package entries"
    "$build/orvia-fpkg" cat "$work/system.fpkg" kernel_x86_64 >"$work/out"
    expect_same "$work/out" "$work/kernel" "packaged kernel"
    "$build/orvia-fpkg" cat "$work/system.fpkg" add-ons/kernel/boot/tree_module >"$work/out"
    expect_same "$work/out" "$tree/system/add-ons/kernel/boot/tree_module" "packaged tree module"

    "$build/orvia-fpkg" list "$work/system.fpkg" kernel_x86_64 | grep -q '^-rwxr-x--- ' ||
        fail "kernel mode lost: $("$build/orvia-fpkg" list "$work/system.fpkg" kernel_x86_64)"
    expect_same "$tree/system/packages/orvia.fpkg" "$work/user-file" "user's package file"

    state=system/packages/administrative/state_2024-01-31_10:00:00
    expect_text "$(boot ls "$disk" "$root/$state" | grep -v '^\.' | tr '\n' ' ')" \
        "activated-packages orvia.fpkg " "old state directory"
    expect_text "$(read_file $state/activated-packages)" orvia.fpkg "old state's list"
    expect_text "$(boot cat --boot --state state_2024-01-31_10:00:00 "$disk" system/kernel_x86_64)" \
        "old kernel" "kernel of the old state"
    read_file $state/orvia.fpkg >"$work/old.fpkg"
    expect_text "$("$build/orvia-fpkg" cat "$work/old.fpkg" kernel_x86_64)" "old kernel" \
        "old state's kernel"
    state=system/packages/administrative/state_2023-12-01
    expect_text "$(read_file $state/activated-packages)" orvia-2.fpkg "second old state's list"
    read_file $state/orvia-2.fpkg >"$work/out"
    expect_same "$work/out" "$work/orvia-2.fpkg" "second old state's package"
done
echo "all disks read back"

#!/usr/bin/env bash
# orvia-mkdisk refuses what it cannot write with a clear message and leaves
# nothing behind: no image, no scratch files, an existing image untouched.
source "$ORVIA_SOURCE_DIR/tests/support/mkdisk-checks.sh"

mkdir -p "$work/tree/system" "$work/big/system" "$work/out" "$work/lonely"
echo kernel >"$work/tree/system/kernel_x86_64"
head -c $((10 << 20)) /dev/urandom >"$work/big/system/kernel_x86_64"
fake_loader "$work/loader.efi" 1000
disk=$work/out/disk.img

# Runs orvia-mkdisk (with `env` settings before it), which must fail with
# MESSAGE and leave the output directory empty.
expect_failure() { # MESSAGE [VAR=VALUE...] PROGRAM ARGUMENTS...
    local message=$1 status=0
    shift
    env "$@" >"$work/output" 2>&1 || status=$?
    [ $status -ne 0 ] || fail "succeeded: $*"
    grep -qF -- "$message" "$work/output" || fail "no '$message' in: $(cat "$work/output")"
    [ -z "$(ls -A "$work/out")" ] || fail "left behind: $(ls -A "$work/out")"
}

loader=(--loader "$work/loader.efi")
expect_failure "--loader $work/none: No such file or directory" \
    "$mkdisk" -o "$disk" --loader "$work/none" "$work/tree"
# Without --loader the one beside the tool is taken; a tool alone has none.
ln "$mkdisk" "$work/lonely/orvia-mkdisk" 2>/dev/null || cp "$mkdisk" "$work/lonely/"
expect_failure "no loader: give --loader BOOTX64.EFI (there is none at $work/lonely/efi/BOOTX64.EFI)" \
    "$work/lonely/orvia-mkdisk" -o "$disk" "$work/tree"
expect_failure "the installation does not fit in the OFS partition" \
    "$mkdisk" -o "$disk" "${loader[@]}" --size 40M "$work/big"
expect_failure "the installation does not fit in the OFS partition" \
    "$mkdisk" -o "$disk" "${loader[@]}" --size 40M --plain "$work/big"
expect_failure "is too small: the EFI system partition alone ends at" \
    "$mkdisk" -o "$disk" "${loader[@]}" --size 35M "$work/tree"

# A PATH holding every program the tool needs but one.
mkdir "$work/path"
for program in sfdisk fdisk mkfs.fat mmd mcopy; do
    ln -s "$(command -v $program)" "$work/path/$program"
done
rm "$work/path/mcopy"
expect_failure "mcopy not found on PATH (it comes with the package mtools)" \
    PATH="$work/path" "$mkdisk" -o "$disk" "${loader[@]}" "$work/tree"

# Options that would put files outside their place or cannot be written.
argument_cases=(
    "--module ../escape=$work/loader.efi|DIR must be a relative path below add-ons/kernel"
    "--module /boot=$work/loader.efi|DIR must be a relative path below add-ons/kernel"
    "--module boot|--module boot: expected DIR=FILE"
    "--old-state $work/loader.efi|expected NAME:FILE"
    "--settings ../../x=$work/loader.efi|NAME must be a plain file name"
    "--settings kernel=$work/tree|not a regular file"
    "--old-state a/b:$work/loader.efi|NAME must be a plain directory name"
    "--plain --old-state old:$work/loader.efi|--old-state needs a packaged installation"
    "--volume-name 0123456789012345678901234567890123|--volume-name: 1 to 31 bytes"
    "--size 12Q|--size 12Q: not a size"
    "--size 40000001|is not a multiple of the sector size 512"
)
for case in "${argument_cases[@]}"; do
    IFS='|' read -r arguments message <<<"$case"
    # shellcheck disable=SC2086
    expect_failure "$message" "$mkdisk" -o "$disk" "${loader[@]}" $arguments "$work/tree"
done
expect_failure "the disk cannot be written inside TREE_DIR" \
    "$mkdisk" -o "$work/tree/disk.img" "${loader[@]}" "$work/tree"
[ ! -e "$work/tree/disk.img" ] || fail "disk written into the tree"

# A failure keeps the image that was there.
echo "the previous image" >"$disk"
status=0
"$mkdisk" -o "$disk" "${loader[@]}" --size 40M "$work/big" 2>/dev/null || status=$?
[ $status -ne 0 ] || fail "a tree too large was written"
expect_text "$(ls -A "$work/out")" disk.img "output directory after a failure"
expect_text "$(cat "$disk")" "the previous image" "previous image"
rm "$disk"

# Interrupted while a program runs: that program is ended, the scratch files
# go, and the tool ends by the signal.
rm "$work/path/mkfs.fat"
printf '#!/bin/sh\nkill -TERM $PPID\nexec %s 30\n' "$(command -v sleep)" >"$work/path/mkfs.fat"
chmod +x "$work/path/mkfs.fat"
ln -s "$(command -v mcopy)" "$work/path/mcopy"
status=0
PATH="$work/path" "$(command -v timeout)" 20 "$mkdisk" -o "$disk" "${loader[@]}" "$work/tree" \
    >"$work/output" 2>&1 || status=$?
expect_text $status 143 "status after SIGTERM"
grep -qF "interrupted by Terminated" "$work/output" || fail "no message: $(cat "$work/output")"
[ -z "$(ls -A "$work/out")" ] || fail "left behind: $(ls -A "$work/out")"
echo "all failures clean"

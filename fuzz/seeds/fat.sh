#!/usr/bin/env bash
# The start of a small FAT32 volume made by the real tools: boot and
# information sectors, one FAT, a directory tree with long names and files.
# mtools wants a FAT32-sized volume, so the boot sector is then shrunk to the
# fuzzer's 2 MiB partition (the files lie in the first clusters).
set -euo pipefail
# mtools converts the UTF-8 names with the locale's character set.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s 40M "$work/fat.img"
mkfs.fat -F 32 -s 1 -S 512 -f 1 -R 8 "$work/fat.img" >/dev/null
printf 'some text\n' >"$work/short"
head -c 3000 /dev/zero | tr '\0' 'x' >"$work/long"
mmd -i "$work/fat.img" ::dir ::dir/sub
mcopy -i "$work/fat.img" "$work/short" "::A long name.txt"
mcopy -i "$work/fat.img" "$work/long" ::dir/sub/LONG.BIN
mcopy -i "$work/fat.img" "$work/short" "::dir/Snow ☃.txt"
printf '\x00\x10\x00\x00' | dd of="$work/fat.img" bs=1 seek=32 conv=notrunc status=none
head -c 360448 "$work/fat.img" >"$1/fat32"

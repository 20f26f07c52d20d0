#!/usr/bin/env bash
# The start of a small FAT32 volume made by the real tools: boot and
# information sectors, one FAT, a directory tree with long names and files.
# mtools wants a FAT32-sized volume, so the volume is then shrunk to the
# fuzzer's 2 MiB partition: the boot sector says 4096 sectors and a FAT of 32
# (enough for them), and the clusters in use move down behind that FAT. The
# files lie in the first clusters, so the seed is a few KiB where a whole FAT
# would be 320 KiB that every execution copies.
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
python3 - "$work/fat.img" "$1/fat32" <<'PYTHON'
import struct, sys
image = open(sys.argv[1], "rb").read()
sector = 512
reserved, = struct.unpack_from("<H", image, 14)
fat_sectors, = struct.unpack_from("<I", image, 36)
fat = image[reserved * sector:(reserved + fat_sectors) * sector]
entries = struct.unpack_from("<%dI" % (len(fat) // 4), fat)
last = max(i for i, entry in enumerate(entries) if entry & 0x0FFFFFFF)
data = image[(reserved + fat_sectors) * sector:][:(last - 1) * sector]
boot = bytearray(image[:reserved * sector])
struct.pack_into("<II", boot, 32, 4096, 32)
open(sys.argv[2], "wb").write(bytes(boot) + fat[:32 * sector] + data)
PYTHON

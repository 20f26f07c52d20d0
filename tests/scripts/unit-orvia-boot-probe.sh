#!/usr/bin/env bash
# orvia-boot probe as a person reads it: sizes also in binary units, the FAT
# volume label of a FAT partition, a note when the block size misses a GUID
# partition table of another sector size, and volumes of the same name told
# apart by a suffix ("~2") under which ls, cat and stat reach them too.
source "$ORVIA_SOURCE_DIR/tests/support/mkdisk-checks.sh"
tool=$build/orvia-boot

mkdir -p "$work/one/system" "$work/two/system"
echo one >"$work/one/only-on-one"
echo two >"$work/two/only-on-two"
"$mkdisk" --quiet -o "$work/one.img" "$work/one"
"$mkdisk" --quiet -o "$work/two.img" "$work/two"
"$mkdisk" --quiet -o "$work/4k.img" --sector-size 4096 "$work/one"
truncate -s 40M "$work/fat.img"
mkfs.fat -F 32 -s 1 -n "THIRTYTWO" "$work/fat.img" >/dev/null

# IMAGES|OPTIONS|LINE that the text output must hold (grep -x)
cases=(
    "one.img||one.img  size 45088768 (43 MiB)  block size 512"
    "one.img||  partition 1  number 1  offset 1048576 (1.0 MiB)  size 34603008 (33 MiB)  block size 512  flags 0"
    "one.img||    label: ORVIA-ESP"
    "fat.img||    label: THIRTYTWO"
    "4k.img||  note: a GUID partition table sits at block 1 of a 4096-byte device: read it with --block-size 4096"
    "4k.img|--block-size 4096|    volume: Orvia"
    "one.img two.img||    volume: Orvia"
    "one.img two.img||    volume: Orvia~2"
)
for case in "${cases[@]}"; do
    IFS='|' read -r images options line <<<"$case"
    read -r -a files <<<"$images"
    (cd "$work" && "$tool" probe $options "${files[@]}") >"$work/probe" || fail "probe $case"
    grep -qxF -- "$line" "$work/probe" || fail "probe $images $options: no line '$line' in:
$(cat "$work/probe")"
done
"$tool" probe "$work/one.img" | grep -q "^  note:" && fail "a note on a disk read as written"
"$tool" probe --json "$work/one.img" | python3 -c '
import json, sys
esp = json.load(sys.stdin)[0]["partitions"][0]
sys.exit(0 if esp["label"] == "ORVIA-ESP" and esp["size"] == 34603008 else 1)' ||
    fail "no label in the JSON document"

# Both volumes named "Orvia" are reached, each with its own files.
listing=$("$tool" ls "$work/one.img" "$work/two.img" /)
[ "$listing" = "$(printf 'Orvia\nUNKNOWN\nUNKNOWN~2\nOrvia~2')" ] || fail "ls /: $listing"
"$tool" ls "$work/one.img" "$work/two.img" /Orvia | grep -qx only-on-one || fail "ls /Orvia"
"$tool" ls "$work/one.img" "$work/two.img" /Orvia~2 | grep -qx only-on-two || fail "ls /Orvia~2"
[ "$("$tool" cat "$work/one.img" "$work/two.img" /Orvia~2/only-on-two)" = two ] || fail "cat /Orvia~2"
"$tool" stat "$work/one.img" "$work/two.img" /Orvia~2/only-on-two | grep -qx "size: 4" ||
    fail "stat /Orvia~2"
echo "${#cases[@]} probe cases and the numbered volume passed"

#!/bin/bash
# Small partitioned images as seeds: a GUID table and a PC map with an
# extended chain, made by the real tools, and damaged copies of both. The
# damaged GUID tables have an odd first byte, so that the target gives their
# headers valid CRCs again.
out=$1
truncate -s 64K "$out/gpt"
sgdisk -n 1:34:+8K -c 1:a -n 2:0:+8K "$out/gpt" >/dev/null 2>&1 || rm -f "$out/gpt"
truncate -s 64K "$out/pc"
printf 'label: dos\n1,20,5\n21,20,83\n41,,0c\n,8,83\n,8,82\n' | sfdisk "$out/pc" >/dev/null 2>&1 \
    || rm -f "$out/pc"

# NAME SOURCE then (offset format value) triples patched into a copy.
damage() {
    local name=$1 source=$2
    shift 2
    [ -f "$out/$source" ] || return 0
    cp "$out/$source" "$out/$name"
    python3 -c "import struct,sys
f=open(sys.argv[1],'r+b'); v=sys.argv[2:]
for i in range(0,len(v),3):
    f.seek(int(v[i])); f.write(struct.pack(v[i+1],int(v[i+2])))" "$out/$name" "$@" || rm -f "$out/$name"
}
# GUID headers: entry size 129 and 256, entries beyond the disk, last usable
# block before the first.
damage gpt-entry-size-129 gpt 0 B 1 596 '<I' 129
damage gpt-entry-size-256 gpt 0 B 1 596 '<I' 256
damage gpt-entries-beyond gpt 0 B 1 584 '<Q' 70369817919490 596 '<I' 640
damage gpt-usable-reversed gpt 0 B 1 560 '<Q' 30
# Extended chains (the records sit at sectors 1 and 10): a loop back to the
# first record, the extended partition at sector 0, a second extended
# partition over the first, a partition over the next record.
damage pc-chain-loop pc $((10 * 512 + 462 + 4)) B 5 $((10 * 512 + 462 + 12)) '<I' 9
damage pc-extended-at-0 pc $((446 + 8)) '<I' 0
damage pc-two-extended pc $((446 + 48 + 4)) B 5 $((446 + 48 + 8)) '<I' 1 $((446 + 48 + 12)) '<I' 20
damage pc-over-record pc $((512 + 446 + 12)) '<I' 9
exit 0

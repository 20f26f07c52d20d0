#!/bin/bash
# Small partitioned images as seeds: a GUID table and a PC map with an
# extended chain, made by the real tools.
out=$1
truncate -s 64K "$out/gpt"
sgdisk -n 1:34:+8K -c 1:a -n 2:0:+8K "$out/gpt" >/dev/null 2>&1 || rm -f "$out/gpt"
truncate -s 64K "$out/pc"
printf 'label: dos\n1,20,5\n21,20,83\n41,,0c\n,8,83\n,8,82\n' | sfdisk "$out/pc" >/dev/null 2>&1 \
    || rm -f "$out/pc"
exit 0

#!/usr/bin/env bash
# A small tar archive with a directory, files and a link, compressed and as
# it is (the target compresses what is not gzip data).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/system/lib"
printf 'kernel\n' >"$work/tree/system/kernel_x86_64"
printf 'library\n' >"$work/tree/system/lib/libc.so"
ln -s kernel_x86_64 "$work/tree/system/kernel"
tar --format=ustar -C "$work/tree" -cf - . | gzip -9 >"$1/ustar.tar.gz"
tar --format=gnu -C "$work/tree" -cf - system | gzip -9 >"$1/gnu.tar.gz"
tar --format=ustar -C "$work/tree" -cf - . >"$1/ustar.tar"

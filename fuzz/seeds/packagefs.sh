#!/usr/bin/env bash
# Packages of a tree with every kind of entry, a file of two chunks and a
# deep directory chain, one per compression.
set -euo pipefail
out=$1
tool="$ORVIA_BINARY_DIR/orvia-fpkg"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/dir/sub" "$src/add-ons/kernel/a/b/c/d/e/f"
printf 1234 > "$src/small"
printf 123456789 > "$src/nine"
seq 1 15000 > "$src/dir/two-chunks"
: > "$src/dir/sub/empty"
echo leaf > "$src/add-ons/kernel/a/b/c/d/e/f/leaf"
ln -s ../small "$src/dir/link"
for compression in none zlib zstd; do
    "$tool" create -o "$out/seed-$compression.fpkg" --compression "$compression" --name orvia "$src"
done

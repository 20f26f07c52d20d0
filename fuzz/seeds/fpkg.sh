#!/usr/bin/env bash
# Small packages of a tree with every kind of entry, one per compression.
set -euo pipefail
out=$1
tool="$ORVIA_BINARY_DIR/orvia-fpkg"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/dir/sub"
printf 1234 > "$src/small"
seq 1 3000 > "$src/dir/text"
: > "$src/dir/sub/empty"
ln -s ../small "$src/dir/link"
for compression in none zlib zstd; do
    "$tool" create -o "$out/seed-$compression.fpkg" --compression "$compression" --name seed \
        --version 1.0-1 --provides seed=1.0 --requires "lib >= 1" --user "u:U:/h:/sh:g" "$src"
done

#!/usr/bin/env bash
# Seeds for the OFS fuzzer: small volumes made by orvia-mkofs, whole and
# fragmented, with files in every range of a data stream, a multi-level
# directory and both kinds of links.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/dir/sub" "$tree/wide"
printf 'hello\n' > "$tree/dir/a.txt"
head -c 16000 /dev/zero | tr '\0' 'z' > "$tree/dir/sub/big"
: > "$tree/empty"
for i in $(seq 1 24); do : > "$tree/wide/$(printf 'n%0200d' "$i")"; done
ln -s ../a.txt "$tree/dir/sub/short"
ln -s "$(printf '%0300d' 0)" "$tree/dir/long"
mkofs=$ORVIA_BINARY_DIR/orvia-mkofs
"$mkofs" -o "$out/whole.ofs" --block-size 1024 --node-size 512 --name seed "$tree"
"$mkofs" -o "$out/fragmented.ofs" --block-size 1024 --node-size 512 --fragment "$tree"
# The fuzzer reads zeros past the input up to the volume's size: the free
# blocks at the volumes' end go, so that each execution copies the used part
# only.
for seed in "$out/whole.ofs" "$out/fragmented.ofs"; do
    python3 - "$seed" <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(data.rstrip(b"\0"))
PYTHON
done

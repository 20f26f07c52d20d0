#!/usr/bin/env bash
# orvia-mkdisk, orvia-mkofs and orvia-fpkg create end with one line saying
# what they wrote and its size, and with --quiet print nothing; they stream
# the tree's files instead of holding them, so that a large tree takes little
# memory.
source "$ORVIA_SOURCE_DIR/tests/support/mkdisk-checks.sh"

mkdir -p "$work/tree/system/lib"
seq 1 20000 >"$work/tree/system/lib/numbers"
echo small >"$work/tree/system/small"
# SUMMARY (extended regex of the whole output)|COMMAND LINE (OUT: the output)
cases=(
    "orvia-mkdisk: wrote OUT: 4[0-9] MiB \([0-9]+ bytes\), GPT: EFI system partition of 33 MiB, OFS partition \"Orvia\" of [0-9.]+ MiB, packaged|orvia-mkdisk -o OUT"
    "orvia-mkdisk: wrote OUT: [0-9]+ MiB \([0-9]+ bytes\), PC partition map: EFI system partition of 33 MiB, OFS partition \"Disk\" of [0-9.]+ MiB, plain|orvia-mkdisk -o OUT --table mbr --plain --volume-name Disk"
    "orvia-mkofs: wrote OUT: OFS volume \"untitled\" of [0-9]+ KiB \([0-9]+ blocks of 2048 bytes\)|orvia-mkofs -o OUT"
    "orvia-fpkg: wrote OUT: [0-9.]+ KiB \([0-9]+ bytes\), 4 entries, 10[0-9] KiB of data, zlib compressed|orvia-fpkg create --compression zlib -o OUT"
    "orvia-fpkg: wrote OUT: 10[0-9] KiB \([0-9]+ bytes\), 4 entries, 10[0-9] KiB of data|orvia-fpkg create --compression none -o OUT"
)
for case in "${cases[@]}"; do
    expected=${case%%|*}
    read -r -a words <<<"${case#*|}"
    out=$work/out.$RANDOM
    words=("${words[@]//OUT/$out}")
    "$build/${words[0]}" "${words[@]:1}" "$work/tree" >"$work/output" 2>&1 ||
        fail "${words[*]}: $(cat "$work/output")"
    [[ "$(cat "$work/output")" =~ ^${expected//OUT/$out}$ ]] ||
        fail "${words[*]}: printed '$(cat "$work/output")'"
    # The size said is the file's.
    size=$(sed -n 's/.*(\([0-9]*\) bytes).*/\1/p' "$work/output")
    [ -z "$size" ] || [ "$size" = "$(stat -c %s "$out")" ] || fail "${words[*]}: not $size bytes"
    rm -f "$out"
    "$build/${words[0]}" "${words[@]:1}" --quiet "$work/tree" >"$work/output" 2>&1 ||
        fail "${words[*]} --quiet: $(cat "$work/output")"
    [ ! -s "$work/output" ] || fail "${words[*]} --quiet printed: $(cat "$work/output")"
done

# A tree with a 512 MiB file (sparse: it reads as zeros) is written with far
# less memory than the file's size, by orvia-mkdisk and the programs it runs.
truncate -s 512M "$work/tree/system/lib/large"
python3 - "$mkdisk" "$work/large.img" "$work/tree" <<'PY'
import resource, subprocess, sys
mkdisk, image, tree = sys.argv[1:]
subprocess.run([mkdisk, "--quiet", "-o", image, tree], check=True)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
print(f"orvia-mkdisk of a 512 MiB tree: at most {peak} MiB resident")
sys.exit(0 if peak < 200 else 1)
PY

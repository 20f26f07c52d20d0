#!/usr/bin/env bash
# BOOTX64.EFI stays within 400 KiB, and carries one copy of each decoder: no
# function of some size beside a twin compiled for processors with BMI2
# ("X_bmi2" beside "X" or "X_default"), which run-time dispatch brings in.
# Small functions with such names only pass a flag on.
set -euo pipefail
image="$ORVIA_BINARY_DIR/efi/BOOTX64.EFI"
limit=$((400 * 1024))
size=$(stat -c %s "$image")
echo "$image: $size bytes, at most $limit"
status=0
[ "$size" -le "$limit" ] || status=1
nm --defined-only -S "$ORVIA_BINARY_DIR/efi/BOOTX64.so" | python3 -c '
import sys
sizes = {}
for line in sys.stdin:
    fields = line.split()
    if len(fields) == 4:
        sizes[fields[3]] = int(fields[1], 16)
body = 256
twins = sorted(name for name, size in sizes.items() if name.endswith("_bmi2") and size >= body
               and any(sizes.get(twin, 0) >= body for twin in (name[:-5], name[:-5] + "_default")))
for name in twins:
    print("a second copy for BMI2:", name)
sys.exit(1 if twins else 0)
' || status=1
exit $status

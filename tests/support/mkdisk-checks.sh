# Helpers of the orvia-mkdisk tests (sourced): reading back what the tool
# wrote with the distribution's tools and the project's own readers.
set -euo pipefail
export LC_ALL=C MTOOLS_SKIP_CHECK=1
build=$ORVIA_BINARY_DIR
mkdisk=$build/orvia-mkdisk
work=$(mktemp -d "$build/mkdisk-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# "START SIZE TYPE" per partition, in sectors of the disk. sfdisk reads
# tables of 512-byte sectors only; fdisk takes the sector size.
partitions() { # DISK SECTOR_SIZE
    if [ "$2" -eq 512 ]; then
        sfdisk --json "$1" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    print(p["start"], p["size"], p["type"].lower())'
    else
        local column=Type-UUID
        [ "$(fdisk -b "$2" -l "$1" | sed -n 's/^Disklabel type: //p')" = dos ] && column=Id
        fdisk -b "$2" -l -o Start,Sectors,$column "$1" | sed -n '/^ *Start /,$p' | tail -n +2 |
            awk '{print $1, $2, tolower($3)}'
    fi
}

# Clusters and sector size of the FAT volume at byte OFFSET of DISK, from its
# boot sector.
fat_geometry() { # DISK OFFSET
    python3 - "$1" "$2" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.seek(int(sys.argv[2]))
    b = f.read(512)
sector, per_cluster, reserved, fats = struct.unpack_from("<HBHB", b, 11)
total, fat_size = struct.unpack_from("<I", b, 32)[0], struct.unpack_from("<I", b, 36)[0]
print((total - reserved - fats * fat_size) // per_cluster, sector)
PY
}

expect_same() { # FILE EXPECTED WHAT
    cmp -s "$1" "$2" || fail "$3 differs from $2"
}

expect_text() { # ACTUAL EXPECTED WHAT
    [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"
}

# A file the tool takes for a loader: the start of an x86-64 PE image ("MZ",
# the PE signature at 0x40 and the machine), then random bytes to SIZE.
fake_loader() { # FILE SIZE
    { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0\x64\x86'; } >"$1"
    head -c $(($2 - 70)) /dev/urandom >>"$1"
}

# A file the tool takes for a kernel: the start of an x86-64 ELF64 header,
# then random bytes to SIZE.
fake_kernel() { # FILE SIZE
    { printf '\x7fELF\x02'; head -c 13 /dev/zero; printf '\x3e\0'; } >"$1"
    head -c $(($2 - 20)) /dev/urandom >>"$1"
}

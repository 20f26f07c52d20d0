#!/usr/bin/env bash
# The EFI build's object check: code that keeps data below the stack pointer
# or reads through %fs is refused, code built with the image's flags passes,
# and so do none of the distribution's static zlib and zstd archives.
set -euo pipefail
check=("python3" "$ORVIA_SOURCE_DIR/cmake/check-efi-objects.py")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/fixture.c" <<'C'
int pick(int index) {
    volatile int table[4] = {1, 2, 3, 4};
    return table[index & 3];
}
C
failures=0
expect() { # expect pass|FAULT-TEXT NAME CLANG-FLAGS...
    local want=$1 name=$2 status=0
    shift 2
    clang -c "$@" -o "$scratch/$name.o" "$scratch/fixture.c"
    "${check[@]}" "$scratch/$name.o" >/dev/null 2>"$scratch/$name.log" || status=$?
    if [ "$want" = pass ]; then
        [ "$status" -eq 0 ] && return
    elif [ "$status" -eq 1 ] && grep -q -- "$want" "$scratch/$name.log"; then
        return
    fi
    echo "$name: expected '$want', check exited $status:" >&2
    cat "$scratch/$name.log" >&2
    failures=$((failures + 1))
}
expect "below %rsp (red zone)" red-zone -O2 -fno-stack-protector
expect "below the reserved stack" frame-red-zone -O0 -fno-stack-protector
expect "%fs/%gs-relative access" thread-guard -O2 -mno-red-zone -fstack-protector-all
expect pass image-flags -O2 -mno-red-zone -fstack-protector-all -mstack-protector-guard=global
expect pass image-flags-frame -O0 -mno-red-zone -fstack-protector-all \
    -mstack-protector-guard=global

for archive in /usr/lib/x86_64-linux-gnu/libz.a /usr/lib/x86_64-linux-gnu/libzstd.a; do
    if "${check[@]}" "$archive" 2>"$scratch/archive.log"; then
        echo "the check accepted $archive" >&2
        failures=$((failures + 1))
    fi
    tail -n 1 "$scratch/archive.log"
done
[ "$failures" -eq 0 ]

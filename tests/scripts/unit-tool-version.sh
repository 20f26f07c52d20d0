#!/usr/bin/env bash
# Every host tool answers --version with the project's version and the
# commit of the build, which BOOTX64.EFI carries too; its exit status is 0 on
# success, 1 when the work fails and 2 when the command line is refused.
source "$ORVIA_SOURCE_DIR/tests/support/mkdisk-checks.sh"

version=$(sed -n 's/^project(orvia_boot VERSION \([^ ]*\) .*/\1/p' "$ORVIA_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
commit=unknown
if head=$(git -C "$ORVIA_SOURCE_DIR" rev-parse --short=12 HEAD 2>/dev/null); then
    commit=$head
fi
for tool in orvia-boot orvia-mkofs orvia-fpkg orvia-mkdisk; do
    text=$("$build/$tool" --version) || fail "$tool --version: exit status $?"
    [[ "$text" =~ ^$tool\ $version\ \(commit\ $commit(-modified)?\)$ ]] ||
        fail "$tool --version: '$text', expected version $version and commit $commit"
    "$build/$tool" --help | grep -q "^Exit status: 0 on success, 1 when the work failed" ||
        fail "$tool --help does not document the exit status"
done
for command in "orvia-boot probe" "orvia-boot volume" "orvia-boot ls" "orvia-boot cat" \
    "orvia-boot stat" "orvia-boot put" "orvia-boot boot" "orvia-fpkg create" "orvia-fpkg list" \
    "orvia-fpkg cat" "orvia-fpkg info" "orvia-fpkg extract" "orvia-fpkg verify"; do
    read -r tool subcommand <<<"$command"
    "$build/$tool" "$subcommand" --help | grep -q "^Exit status: 0 " ||
        fail "$command --help does not document the exit status"
done
built=$(sed 's/^orvia-boot \([^ ]*\) (commit \(.*\))$/Orvia boot loader \1, commit \2/' \
    <<<"$("$build/orvia-boot" --version)")
grep -qaF "$built" "$build/efi/BOOTX64.EFI" || fail "BOOTX64.EFI does not hold '$built'"

mkdir -p "$work/tree/system" "$work/out"
echo data >"$work/tree/system/file"
head -c 1000 /dev/urandom >"$work/not-an-image"
# EXPECTED_STATUS|COMMAND LINE (words; TREE, OUT, BAD stand for paths).
cases=(
    "2|orvia-boot"
    "2|orvia-boot probe --no-such-option TREE"
    "2|orvia-boot boot --cpus 0 BAD"
    "2|orvia-mkofs TREE"
    "2|orvia-mkofs -o OUT --name 0123456789012345678901234567890123 TREE"
    "2|orvia-fpkg"
    "2|orvia-fpkg create -o OUT --level 99 TREE"
    "2|orvia-fpkg create -o OUT --architecture 99 TREE"
    "2|orvia-fpkg create -o OUT --provides =1 TREE"
    "2|orvia-mkdisk -o OUT --size 12Q TREE"
    "2|orvia-mkdisk -o OUT --module boot TREE"
    "1|orvia-boot probe TREE/none"
    "1|orvia-boot volume BAD"
    "1|orvia-fpkg list BAD"
    "1|orvia-mkofs -o OUT TREE/none"
    "1|orvia-mkdisk -o OUT --loader TREE/none TREE"
    "0|orvia-fpkg create -o OUT --version 1.2.3 TREE"
)
for case in "${cases[@]}"; do
    expected=${case%%|*}
    read -r -a words <<<"${case#*|}"
    words=("${words[@]//TREE/$work/tree}")
    words=("${words[@]//OUT/$work/out/file}")
    words=("${words[@]//BAD/$work/not-an-image}")
    status=0
    "$build/${words[0]}" "${words[@]:1}" >"$work/output" 2>&1 || status=$?
    [ "$status" -eq "$expected" ] ||
        fail "${case#*|}: exit status $status, expected $expected: $(cat "$work/output")"
    rm -f "$work/out/file"
done

# On create, --version stays the package's version.
"$build/orvia-fpkg" create -o "$work/p.fpkg" --version 1.2.3 "$work/tree"
"$build/orvia-fpkg" info "$work/p.fpkg" | grep -q "1.2.3" || fail "the package's version is lost"

# orvia-boot volume names the loader on the disk's EFI system partition by
# the version text of its build, which the loader's log starts with.
"$mkdisk" -o "$work/disk.img" "$work/tree" >/dev/null
"$build/orvia-boot" boot --json "$work/disk.img" >"$work/report" || true
first=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["log"].splitlines()[0])' <"$work/report")
[ "$first" = "$built" ] || fail "the loader's log starts with '$first', expected '$built'"
"$build/orvia-boot" volume "$work/disk.img" >"$work/volume" || true
grep -qxF "loader: /UNKNOWN/EFI/BOOT/BOOTX64.EFI: $built" "$work/volume" ||
    fail "orvia-boot volume: $(cat "$work/volume")"
# A loader without that text is said to have none.
python3 - "$build/efi/BOOTX64.EFI" "$work/foreign.efi" <<'PY'
import sys
image = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(image.replace(b"Orvia boot loader ", b"Other boot loader "))
PY
"$mkdisk" -o "$work/foreign.img" --loader "$work/foreign.efi" "$work/tree" >/dev/null
"$build/orvia-boot" volume "$work/foreign.img" >"$work/volume" || true
grep -qxF "loader: /UNKNOWN/EFI/BOOT/BOOTX64.EFI: no version text found" "$work/volume" ||
    fail "orvia-boot volume of a foreign loader: $(cat "$work/volume")"
# The build's source of these texts: outside a git checkout the commit is
# "unknown"; written again with the same text, the file is left as it was,
# so that nothing is relinked.
generate() { cmake -DSOURCE_DIR="$1" -DOUTPUT="$work/version.c" -DVERSION=9.8.7 \
    -P "$ORVIA_SOURCE_DIR/cmake/write-build-version.cmake"; }
outside=$(mktemp -d)
trap 'rm -rf "$work" "$outside"' EXIT
generate "$outside"
grep -qF 'gOrviaLoaderVersion[] = "Orvia boot loader 9.8.7, commit unknown";' "$work/version.c" ||
    fail "without git: $(cat "$work/version.c")"
touch -d @1000000000 "$work/version.c"
generate "$outside"
[ "$(stat -c %Y "$work/version.c")" = 1000000000 ] || fail "the same version text was written again"
generate "$ORVIA_SOURCE_DIR"
grep -qF "commit $commit" "$work/version.c" || fail "in the checkout: $(cat "$work/version.c")"
echo "version $version, commit $commit; ${#cases[@]} exit statuses as expected"

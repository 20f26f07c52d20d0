#!/usr/bin/env bash
# orvia-boot's JSON documents stay whole and valid when text from the disk is
# no UTF-8: each byte that is not shows as U+FFFD, and the exit status is the
# one the command has on the disk anyway.
set -euo pipefail
work=$(mktemp -d "$ORVIA_BINARY_DIR/orvia-boot-json-bytes.XXXXXX")
trap 'rm -rf "$work"' EXIT
tool=$ORVIA_BINARY_DIR/orvia-boot
built=$ORVIA_BINARY_DIR/test-kernel
modules=()
for module in "$built"/modules/test_module_*; do
    modules+=(--module "boot=$module")
done
mkdir -p "$work/tree"
# A lone 0xff, a lone continuation byte, a sequence cut short, and an
# overlong form of "/".
printf 'load_symbols true\n# \xff \x80 \xe2\x82 \xc0\xaf\n' >"$work/kernel-settings"
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/settings.img" --kernel "$built/kernel_x86_64" \
    --settings "kernel=$work/kernel-settings" "${modules[@]}" "$work/tree" >/dev/null
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/name.img" --kernel "$built/kernel_x86_64" \
    --volume-name $'Or\xffvia' "${modules[@]}" "$work/tree" >/dev/null
# Without the modules the test kernel's verdict is FAIL.
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/settings-no-modules.img" --kernel "$built/kernel_x86_64" \
    --settings "kernel=$work/kernel-settings" --volume-name $'\xfe\xff' "$work/tree" >/dev/null

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# COMMAND DISK EXPECTED_STATUS PYTHON_CONDITION: the document, read as
# `report`, must make the condition true.
json_case() {
    local command=$1 disk=$2 expected=$3 condition=$4 status=0
    # shellcheck disable=SC2086
    "$tool" $command "$work/$disk" >"$work/out.json" 2>"$work/err" || status=$?
    [ "$status" -eq "$expected" ] ||
        fail "$command $disk: exit status $status, expected $expected: $(tail -n 3 "$work/err")"
    python3 - "$work/out.json" "$condition" <<'PYTHON' || fail "$command $disk: $condition"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if eval(sys.argv[2]) else 1)
PYTHON
}

settings='[{"name": "kernel", "text": "load_symbols true\n# \ufffd \ufffd \ufffd \ufffd\ufffd\n"}]'
json_case "boot --json" settings.img 0 \
    "report['verdict'] == 'PASS' and report['driver_settings'] == $settings"
json_case "boot --json" settings-no-modules.img 1 \
    "report['verdict'] == 'FAIL' and report['driver_settings'] == $settings"
json_case "probe --json" name.img 0 \
    '[p["volume"] for p in report[0]["partitions"]] == ["UNKNOWN", "Or\ufffdvia"]'
json_case "volume --json" name.img 0 'report["volume_name"] == "Or\ufffdvia"'
json_case "boot --json" name.img 0 'report["verdict"] == "PASS"'
json_case "probe --json" settings-no-modules.img 0 \
    'report[0]["partitions"][1]["volume"] == "\ufffd\ufffd"'

[ "$failures" -eq 0 ]

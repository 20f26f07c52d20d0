#!/usr/bin/env bash
# The foreign kernel built to expect args_version 2 fails that one check on
# the loader's record and ends the machine with its failure: its pass is not
# vacuous, and its other checks still hold.
set -euo pipefail
work=$(mktemp -d "$ORVIA_BINARY_DIR/e2e-foreign-wrong.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$ORVIA_SOURCE_DIR/tests/foreign-kernel/make-disk.sh" "$work" -DEXPECTED_ARGS_VERSION=2

"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 90 --disk "$work/boot.img" --exit-status 35 \
    --expect "check args_version: FAIL: 1, not 2" --expect "foreign kernel: FAIL" \
    >"$work/serial.log" 2>&1 ||
    { cat "$work/serial.log"; echo "FAILED: the wrong expectation did not fail" >&2; exit 1; }
failed=$(grep "^check .*: FAIL" "$work/serial.log" || true)
[ "$failed" = "check args_version: FAIL: 1, not 2" ] ||
    { cat "$work/serial.log"; echo "FAILED: other checks failed too" >&2; exit 1; }
echo "$failed"

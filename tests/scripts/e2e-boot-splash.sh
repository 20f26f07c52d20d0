#!/usr/bin/env bash
# On OVMF with a VGA card: the boot menu's "Select video mode" chooses the
# firmware's smallest mode in place of the largest, "Continue booting" goes on,
# and the screen the test kernel is left with (it never draws) shows the
# splash in that mode: the logo and the dim icon row pixel for pixel where the
# loader puts them, black elsewhere.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" boot-splash
test_kernel_disk "$work/boot.img" --table gpt

# "v" opens the mode menu on the current mode, "k" goes up to its first mode
# (the list is sorted, and stays on the first at the top), Enter chooses it,
# "b" continues booting.
keys="v$(printf 'k%.0s' {1..40})\rb"
serial=$work/serial.log
status=0
"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --vga std --disk "$work/boot.img" --hold-space 20 \
    --keys "$keys" --expect "test kernel: PASS" --screendump "$work/screen.ppm" --timeout 90 \
    >"$serial" 2>&1 || status=$?
fail() { cat "$serial"; echo "FAIL: $1" >&2; exit 1; }
[ $status -eq 0 ] || fail "the boot did not end in the test kernel's pass (status $status)"

current=$(grep -oE 'Select video mode \(Current: [0-9]+x[0-9]+ 32 bit' "$serial" | head -1 |
    grep -oE '[0-9]+x[0-9]+' || true)
# The mode menu's first row follows its title.
chosen=$(grep -oE 'Select Video Mode +[0-9]+x[0-9]+ 32 bit' "$serial" | head -1 |
    grep -oE '[0-9]+x[0-9]+' || true)
[ -n "$current" ] && [ -n "$chosen" ] || fail "no video mode menu on the serial line"
[ "$current" != "$chosen" ] || fail "the first mode $chosen is the current one: nothing is chosen"
grep -q "^video: splash drawn in mode [0-9]*, $chosen 32 bit" "$serial" ||
    fail "the splash is not drawn in the chosen mode $chosen"
grep -q "^check frame buffer: ok: ${chosen}x32 at " "$serial" ||
    fail "the kernel is not handed the chosen mode $chosen"
python3 "$ORVIA_SOURCE_DIR/tests/e2e/splash-screen.py" "$work/screen.ppm" \
    "$ORVIA_BINARY_DIR/generated/splash_images.cpp" || fail "the screen does not show the splash"

#!/usr/bin/env bash
# On OVMF, the space bar held at start on a bootable disk brings up the boot
# menu on the firmware's text console (mirrored to the serial line); its
# shortcut "b" for "Continue booting" then boots the test kernel to its pass.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" boot-menu-continue
test_kernel_disk "$work/boot.img" --table gpt

serial=$work/serial.log
: >"$serial"

# Whether TEXT has appeared on the screen (grep reads it all: no broken pipe).
seen() { readable <"$serial" | grep -cF -- "$1" >/dev/null; }

# The keyboard: nothing until the menu is on the screen, then "b"; the line
# stays open until the test kernel's verdict (the machine ends after it),
# which also ends the wait for a menu that never came.
keys() {
    local until=$((SECONDS + 90))
    until seen "Continue booting"; do
        [ $SECONDS -lt $until ] && ! seen "test kernel: " || return 0
        sleep 0.2
    done
    printf b
    until seen "test kernel: " || [ $SECONDS -ge $until ]; do sleep 0.2; done
}

status=0
keys | timeout 100 "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --interactive --hold-space 20 \
    --timeout 90 --exit-status 33 --disk "$work/boot.img" >"$serial" 2>&1 || status=$?
fail() { readable <"$serial"; echo "FAIL: $1" >&2; exit 1; }
[ $status -eq 0 ] || fail "the boot did not end in the test kernel's pass (status $status)"

# The main menu as drawn before the key: title, every item, nothing disabled.
menu=$(readable <"$serial" | sed -n '/Orvia Boot Loader/,/Continue booting/p')
for item in "Select boot volume (Current: " "Select safe mode options" "Select debug options" \
    "Reboot" "Continue booting"; do
    grep -qF "$item" <<<"$menu" || fail "the boot menu lacks \"$item\""
done
grep -q "Cannot continue booting" <<<"$menu" && fail "the boot menu says it cannot continue"
after=$(readable <"$serial" | sed -n '/Continue booting/,$p')
grep -q "^test kernel: PASS" <<<"$after" ||
    fail "no pass of the test kernel after the menu"

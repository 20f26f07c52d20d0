#!/usr/bin/env bash
# Secure Boot on OVMF with a key of the test's own making: BOOTX64.EFI signed
# with it boots the test kernel from a store whose db holds only its
# certificate; the unsigned image is refused by the firmware.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" e2e-secure-boot

openssl req -new -x509 -newkey rsa:2048 -nodes -subj "/CN=Orvia test db/" -days 1 \
    -keyout "$work/db.key" -out "$work/db.pem" 2>/dev/null
sbsign --key "$work/db.key" --cert "$work/db.pem" --output "$work/signed.efi" \
    "$ORVIA_BINARY_DIR/efi/BOOTX64.EFI"
sbverify --cert "$work/db.pem" "$work/signed.efi"
cert-to-efi-sig-list -g 5f1c3a4e-8d2b-4c7a-9e61-0b3d5a7f2c18 "$work/db.pem" "$work/db.esl"
python3 "$ORVIA_SOURCE_DIR/tests/e2e/enroll-db.py" /usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd \
    "$work/db.esl" "$work/vars.fd"

for kind in signed unsigned; do
    loader=$work/signed.efi
    [ $kind = signed ] || loader=$ORVIA_BINARY_DIR/efi/BOOTX64.EFI
    test_kernel_disk "$work/$kind.img" -q --table gpt --loader "$loader"
    cp "$work/vars.fd" "$work/$kind.vars"
done

boot() {
    local kind=$1
    shift
    "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 90 --disk "$work/$kind.img" --secure-boot \
        --vars "$work/$kind.vars" "$@" >"$work/$kind.log" 2>&1 ||
        { cat "$work/$kind.log"; echo "FAILED: the $kind image" >&2; return 1; }
}
boot signed --exit-status 33 --expect "test kernel: PASS" &
signed=$!
# The firmware refuses the loader and moves on to its next boot option.
boot unsigned --expect "BdsDxe: failed to load Boot0001" --expect "Access Denied" &
unsigned=$!
status=0
wait $signed || status=1
wait $unsigned || status=1
grep -a "Access Denied" "$work/unsigned.log" | readable
grep -q "^test kernel: PASS" "$work/signed.log" && echo "signed image: test kernel: PASS"
! grep -q "Orvia Boot Loader\|test kernel:" "$work/unsigned.log" ||
    { echo "FAILED: the unsigned loader ran" >&2; status=1; }
exit $status

#!/usr/bin/env bash
# One boot of the table in boots.txt: writes a disk with orvia-mkdisk (the
# loader of the build, the test kernel and its modules) and boots it in QEMU
# on OVMF; the test kernel's verdict, with every processor arrived, or the
# loader's boot menu decides.
#
#   boot-disk.sh CONTENTS SECOND_DISK OUTCOME [MKDISK_OPTION... --] [QEMU_BOOT_OPTION...]
#
# CONTENTS     kernel (with a settings file), no-kernel or broken-kernel
# SECOND_DISK  none, or native: another disk ahead of the boot disk whose
#              table also holds an Orvia partition, with a broken kernel, so
#              that booting from it would fail
# OUTCOME      pass or menu
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
contents=$1 second=$2 outcome=$3
shift 3
mkdisk_options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    mkdisk_options+=("$1")
    shift
done
[ $# -gt 0 ] && shift
qemu_options=("$@")

built=$ORVIA_BINARY_DIR/test-kernel
work=$(mktemp -d "$ORVIA_BINARY_DIR/e2e-boot.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"

modules=()
for module in test_module_exports test_module_tables test_module_stripped; do
    modules+=(--module "boot=$built/modules/$module")
done
echo "not an image" >"$work/broken"
case "$contents" in
    kernel)
        printf 'serial_debug_output true\n' >"$work/kernel"
        disk_options=(--kernel "$built/kernel_x86_64" --settings "kernel=$work/kernel") ;;
    no-kernel) disk_options=() ;;
    broken-kernel) disk_options=(--kernel "$work/broken") ;;
    *) echo "boot-disk: unknown contents $contents" >&2; exit 2 ;;
esac
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/boot.img" "${mkdisk_options[@]}" "${disk_options[@]}" \
    "${modules[@]}" "$work/tree"

case "$second" in
    none) ;;
    native)
        "$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/second.img" --table gpt \
            --volume-name Other --kernel "$work/broken" "$work/tree"
        qemu_options+=(--second-disk "$work/second.img") ;;
    *) echo "boot-disk: unknown second disk $second" >&2; exit 2 ;;
esac

smp=1
for ((i = 0; i < ${#qemu_options[@]}; i++)); do
    [ "${qemu_options[$i]}" = --smp ] && smp=${qemu_options[$((i + 1))]}
done
case "$outcome" in
    # The test kernel ends the machine with 33 after a pass.
    pass) expected=(--exit-status 33 --expect "check processors: ok: $smp processor(s) arrived"
        --expect "test kernel: PASS") ;;
    # The main menu with its title, on the firmware's console mirrored to the
    # serial line; the volume cannot boot, so "Continue booting" is disabled.
    menu) expected=(--expect "Orvia Boot Loader" --expect "Select boot volume"
        --expect "Select safe mode options" --expect "Select debug options"
        --expect "Reboot" --expect "Cannot continue booting") ;;
    *) echo "boot-disk: unknown outcome $outcome" >&2; exit 2 ;;
esac
"$ORVIA_SOURCE_DIR/scripts/qemu-boot" --timeout 90 --disk "$work/boot.img" "${qemu_options[@]}" \
    "${expected[@]}" >"$work/serial.log" 2>&1 ||
    { cat "$work/serial.log"; echo "FAILED: $contents, second disk $second, expected $outcome" >&2
      exit 1; }
grep -E "^(check |test kernel:)" "$work/serial.log" || true
if [ "$outcome" = pass ]; then
    # The boot volume's message tells the kernel whether it is packaged.
    packaged=packaged
    [[ " ${mkdisk_options[*]} " == *" --plain "* ]] && packaged="not packaged"
    grep -q "^check boot volume: ok: .*, $packaged$" "$work/serial.log" ||
        { echo "FAILED: the boot volume is not said to be $packaged" >&2; exit 1; }
fi

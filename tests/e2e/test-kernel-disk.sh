# Sourced by the tests that boot the test kernel, in QEMU or simulated:
#
#   . test-kernel-disk.sh NAME
#
# makes a work directory $work (NAME.XXXXXX in the build tree, removed on
# exit) whose tree holds the test kernel's modules in a module directory;
# `test_kernel_disk DISK OPTION...` then writes DISK from that tree with
# orvia-mkdisk, the test kernel and the options; `test_kernel_state DIR`
# makes DIR an older package state with the kernel and the same modules, for
# --old-state; `readable` passes the
# firmware's console as mirrored on the serial line without its terminal
# controls and carriage returns.
work=$(mktemp -d "$ORVIA_BINARY_DIR/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/system/add-ons/kernel/boot"
cp "$ORVIA_BINARY_DIR"/test-kernel/modules/* "$work/tree/system/add-ons/kernel/boot/"

test_kernel_disk() {
    local disk=$1
    shift
    "$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$disk" "$@" \
        --kernel "$ORVIA_BINARY_DIR/test-kernel/kernel_x86_64" "$work/tree" >/dev/null
}

test_kernel_state() {
    mkdir -p "$1/add-ons/kernel/boot"
    cp "$work"/tree/system/add-ons/kernel/boot/* "$1/add-ons/kernel/boot/"
    cp "$ORVIA_BINARY_DIR/test-kernel/kernel_x86_64" "$1/"
}

readable() { sed 's/\x1b\[[0-9;=?]*[A-Za-z]//g' | tr -d '\r'; }

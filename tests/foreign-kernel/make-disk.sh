#!/usr/bin/env bash
# Builds the foreign kernel and its modules (build.sh) and writes a packaged
# GPT disk with orvia-mkdisk carrying them as the system kernel and as boot
# modules, with a "kernel" settings file that asks for symbol tables.
#
#   make-disk.sh WORK_DIR [EXTRA_CFLAGS...]    writes WORK_DIR/boot.img
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
shift
"$here/build.sh" "$work/images" "$@"
mkdir -p "$work/tree"
printf 'load_symbols true\nserial_debug_output true\n' >"$work/kernel-settings"
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/boot.img" --table gpt \
    --kernel "$work/images/kernel_x86_64" --settings "kernel=$work/kernel-settings" \
    --module "boot=$work/images/foreign_module_one" \
    --module "boot=$work/images/foreign_module_two" "$work/tree" >/dev/null

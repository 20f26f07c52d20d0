#!/usr/bin/env bash
# Builds the foreign kernel and its two modules with the distribution's gcc
# (not the project's compiler), from this directory's sources alone.
#
#   build.sh OUTPUT_DIR [EXTRA_CFLAGS...]
#
# OUTPUT_DIR/kernel_x86_64 is linked at the kernel base, the modules
# OUTPUT_DIR/foreign_module_one and _two at 0; extra flags (such as a wrong
# expectation for a negative run) go to the kernel's compilation.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
shift
mkdir -p "$out"
cc=${FOREIGN_CC:-gcc}
"$cc" --version | head -1 | grep -qi gcc || { echo "build.sh: $cc is not gcc" >&2; exit 2; }

flags=(-std=c11 -O2 -Wall -Wextra -Werror -ffreestanding -nostdinc
    -isystem "$("$cc" -print-file-name=include)" -fno-builtin -fno-stack-protector
    -fpic -fvisibility=hidden -mno-red-zone -mgeneral-regs-only -fno-asynchronous-unwind-tables)
link=(-nostdlib -shared -Wl,--no-undefined -Wl,-z,max-page-size=4096 -Wl,--hash-style=sysv -Wl,--build-id=none
    -Wl,-T,"$here/image.ld")

objects=()
for source in "$here"/*.c "$here"/entry.S; do
    [ "$(basename "$source")" = module.c ] && continue
    object=$out/$(basename "$source").o
    "$cc" "${flags[@]}" "$@" -c "$source" -o "$object"
    objects+=("$object")
done
"$cc" "${link[@]}" -Wl,--defsym=image_base=0xffffffff80000000 -Wl,-e,_start \
    -o "$out/kernel_x86_64" "${objects[@]}"

for name in foreign_module_one foreign_module_two; do
    "$cc" "${flags[@]}" -DMODULE_NAME="\"$name\"" -c "$here/module.c" -o "$out/$name.o"
    # Default visibility for the entry: the marker reaches it through a
    # symbol relocation, the marker itself through a relative one.
    "$cc" "${link[@]}" -Wl,--defsym=image_base=0 -Wl,-e,foreign_module_init \
        -o "$out/$name" "$out/$name.o"
done

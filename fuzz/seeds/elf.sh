#!/usr/bin/env bash
# Small images of the loader tests' source, made by the distribution's
# compiler and linker as the loader takes them: a shared object and a
# position-independent executable with every relocation type a linker makes,
# one linked at the kernel's address, one without symbols.
set -euo pipefail
out=$1
build() {
    cc -Os -fPIC -ffreestanding -nostdlib -Wl,-z,norelro -Wl,-z,noseparate-code \
        -Wl,--build-id=none "$@" "$ORVIA_SOURCE_DIR/tests/unit/elf/test_image.c"
}
build -shared -o "$out/shared"
build -pie -o "$out/pie"
build -shared -Wl,-Ttext-segment=0xffffffff80000000 -o "$out/kernel"
build -shared -s -o "$out/stripped"

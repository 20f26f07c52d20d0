// Writes a hand-off with the built test kernel and modules as QEMU memory
// (see FakeHandOff::WriteMachineImage), for booting the test kernel with the
// boot stub: test_kernel_machine BINARY_DIR OUTPUT_DIR [BREAK]. BREAK is
// "args_version" (one check fails) or "window" (no physical-memory window:
// the kernel's first read through it faults).
#include <stdio.h>
#include <string.h>

#include "support/FakeHandOff.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s BINARY_DIR OUTPUT_DIR [args_version|window]\n", argv[0]);
        return 2;
    }
    try {
        test::FakeHandOff handOff(std::string(argv[1]) + "/test-kernel");
        if (argc == 4 && strcmp(argv[3], "args_version") == 0) {
            handOff.args.args_version = 2;
        } else if (argc == 4 && strcmp(argv[3], "window") == 0) {
            handOff.physical.Write(handOff.pml4 + 510 * 8, "\0\0\0\0\0\0\0\0", 8);
        } else if (argc == 4) {
            fprintf(stderr, "%s: unknown break %s\n", argv[0], argv[3]);
            return 2;
        }
        handOff.WriteMachineImage(argv[2]);
    } catch (const std::exception& error) {
        fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}

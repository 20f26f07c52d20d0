// Writes a hand-off with the built test kernel and modules as QEMU memory
// (see FakeHandOff::WriteMachineImage), for booting the test kernel with the
// boot stub: test_kernel_machine BINARY_DIR OUTPUT_DIR CPUS [BREAK]. BREAK is
// "args_version" (one check fails), "window" (no physical-memory window: the
// kernel's first read through it faults) or "swapped_stacks" (processors 1
// and 2 are started on each other's stacks).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include "support/FakeHandOff.h"
#include "support/TestSupport.h"

int main(int argc, char** argv)
{
    int cpus = argc >= 4 ? atoi(argv[3]) : 0;
    if (argc < 4 || argc > 5 || cpus < 1 || cpus > 64) {
        fprintf(stderr,
                "usage: %s BINARY_DIR OUTPUT_DIR CPUS [args_version|window|swapped_stacks]\n",
                argv[0]);
        return 2;
    }
    try {
        test::FakeHandOff handOff(std::string(argv[1]) + "/test-kernel", cpus);
        bool swapStacks = false;
        if (argc == 5 && strcmp(argv[4], "args_version") == 0) {
            handOff.args.args_version = 2;
        } else if (argc == 5 && strcmp(argv[4], "window") == 0) {
            handOff.physical.Write(handOff.pml4 + 510 * 8, "\0\0\0\0\0\0\0\0", 8);
        } else if (argc == 5 && strcmp(argv[4], "swapped_stacks") == 0 && cpus >= 3) {
            swapStacks = true;
        } else if (argc == 5) {
            fprintf(stderr, "%s: unknown break %s\n", argv[0], argv[4]);
            return 2;
        }
        std::filesystem::create_directories(argv[2]);
        handOff.WriteMachineImage(argv[2]);
        if (swapStacks) {
            // kernel_args stays as it is; the boot block's stack tops (after
            // four 8-byte fields) of processors 1 and 2 trade places.
            std::string path = std::string(argv[2]) + "/boot.bin";
            std::vector<unsigned char> boot = test::read_file(path);
            std::swap_ranges(boot.begin() + 40, boot.begin() + 48, boot.begin() + 48);
            test::write_file(path, boot.data(), boot.size());
        }
    } catch (const std::exception& error) {
        fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}

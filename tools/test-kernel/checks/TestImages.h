// The test kernel and modules as the build makes them: the names the loader
// gives them, and what the kernel image must contain.
#ifndef TEST_KERNEL_TEST_IMAGES_H
#define TEST_KERNEL_TEST_IMAGES_H

#include "support/SupportDefs.h"

namespace test_kernel
{

constexpr const char* kKernelName = "kernel_x86_64";
constexpr const char* kKernelEntrySymbol = "_start";
// NONE, 64, PC32, GLOB_DAT, JUMP_SLOT, RELATIVE: every type the loader handles.
constexpr uint32 kKernelRelocationTypes = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 6 | 1u << 7 | 1u << 8;

// The module files, by the names the loader lists them under.
constexpr const char* kTestModuleNames[] = {"test_module_exports", "test_module_tables",
                                            "test_module_stripped"};
constexpr uint32 kTestModuleCount = sizeof(kTestModuleNames) / sizeof(kTestModuleNames[0]);

// What the kernel writes to QEMU's isa-debug-exit port (0xf4); QEMU exits
// with (value << 1) | 1.
constexpr uint16 kDebugExitPort = 0xf4;
constexpr uint8 kDebugExitPass = 0x10;
constexpr uint8 kDebugExitFail = 0x11;

} // namespace test_kernel

#endif

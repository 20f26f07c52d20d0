// The built test kernel and modules, loaded by the loader's own ELF loader on
// the simulated machine and converted as the hand-off converts them: the
// image checks that the kernel runs must pass over what the loader made.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "checks/TestImages.h"
#include "firmware/Machine.h"
#include "host/ImageFile.h"
#include "host/LoaderMemory.h"
#include "loader/elf.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "loader/vfs.h"
#include "support/TestSupport.h"
#include "unit/vfs/MemoryTree.h"

namespace
{

uint64 kernel_address(const void* address)
{
    uint64 result = 0;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address((void*)address, &result), STATUS_OK);
    return result;
}

// Kernel-argument memory outlives the machine: this is the only test of
// this program that allocates it.
TEST(LoadedTestImages, PassTheImageChecks)
{
    sim::Machine machine;
    machine.StartPlatform();
    elf_init();

    const std::string built = std::string(ORVIA_BINARY_DIR) + "/test-kernel/";
    test::MemoryDirectory* directory = new test::MemoryDirectory;
    std::vector<unsigned char> kernelFile = test::read_file(built + test_kernel::kKernelName);
    directory->Add(
        test_kernel::kKernelName,
        new test::MemoryFile(std::string(kernelFile.begin(), kernelFile.end()), SIZE_MAX, 1));
    for (uint32 i = 0; i < test_kernel::kTestModuleCount; i++) {
        std::vector<unsigned char> file =
            test::read_file(built + "modules/" + test_kernel::kTestModuleNames[i]);
        directory->Add(
            test_kernel::kTestModuleNames[i],
            new test::MemoryFile(std::string(file.begin(), file.end()), SIZE_MAX, 2 + i));
    }

    int fd = boot::open_from(directory, test_kernel::kKernelName, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    preloaded_image* kernel = nullptr;
    ASSERT_EQ(elf_load_image(fd, &kernel), STATUS_OK);
    boot::close(fd);
    ASSERT_EQ(elf_relocate_image(kernel), STATUS_OK);
    kernel->name = kernel_args_strdup(test_kernel::kKernelName);
    for (uint32 i = 0; i < test_kernel::kTestModuleCount; i++)
        ASSERT_EQ(elf_load_image(directory, test_kernel::kTestModuleNames[i]), STATUS_OK);
    directory->Release();

    // The hand-off's conversion: every record and its links to kernel addresses.
    std::vector<preloaded_image*> images = {kernel};
    for (preloaded_image* module = gKernelArgs.preloaded_images; module != nullptr;
         module = module->next)
        images.push_back(module);
    kernel_args* args = (kernel_args*)kernel_args_malloc(sizeof(kernel_args), 8);
    ASSERT_NE(args, nullptr);
    *args = gKernelArgs;
    args->kernel_image.SetTo(kernel_address(kernel));
    args->preloaded_images.SetTo(images.size() > 1 ? kernel_address(images[1]) : 0);
    args->args_size = offsetof(kernel_args, microcode);
    for (preloaded_image* image : images)
        convert_preloaded_image<preloaded_elf64_image>(image);

    test_kernel::ImageFile kernelImage;
    test_kernel::HandOffExpectations expected;
    std::string error;
    ASSERT_TRUE(
        test_kernel::test_kernel_expectations(ORVIA_BINARY_DIR, &kernelImage, &expected, &error))
        << error;
    test_kernel::HandOffState state = {};
    state.kernelArgs = kernel_address(args);
    test_kernel::LoaderMemory memory;
    test_kernel::CheckResults report;
    test_kernel::run_hand_off_checks(memory, state, expected, report);
    // The rest of the hand-off (page tables, stacks, memory ranges) is not
    // made here.
    EXPECT_EQ(report.results["kernel image"].substr(0, 3), "ok:") << report.results["kernel image"];
    EXPECT_EQ(report.results["modules"].substr(0, 3), "ok:") << report.results["modules"];
}

} // namespace

/*
 * Checks the reading of kernel images from disk in two directions. One test derives the expected
 * link facts from the built test kernel and compares them with the layout and with the raw bytes
 * of the same file; the other offers inputs that must be refused and looks for the file's name in
 * the error text. Both read the kernel from the build directory, so it has to be built before they
 * run.
 */
#include <gtest/gtest.h>

#include "checks/TestImages.h"
#include "host/ImageFile.h"
#include "support/TestSupport.h"

namespace
{

const std::string kBuilt = std::string(ORVIA_BINARY_DIR) + "/test-kernel/";

TEST(ImageFile, BuiltKernelGivesItsLinkFacts)
{
    test_kernel::ImageFile kernel;
    test_kernel::HandOffExpectations expected;
    std::string error;
    ASSERT_TRUE(test_kernel::test_kernel_expectations(ORVIA_BINARY_DIR, &kernel, &expected, &error))
        << error;
    const test_kernel::ImageFacts& facts = expected.kernel;
    EXPECT_STREQ(facts.name, "kernel_x86_64");
    EXPECT_EQ(facts.textAddress, 0xFFFFFFFF80000000ULL);
    // _start comes first in the text segment.
    EXPECT_EQ(facts.entry, facts.textAddress);
    // The -1 lets data begin exactly where the text ends, but not inside it.
    EXPECT_GT(facts.dataAddress, facts.textAddress + facts.textSize - 1);
    EXPECT_GE(facts.dynamicAddress, facts.dataAddress);
    // An ELF64 dynamic entry is 16 bytes, a tag and a value of 8 each.
    EXPECT_EQ(facts.dynamicSize % 16, 0u);
    std::vector<unsigned char> file = test::read_file(kBuilt + "kernel_x86_64");
    ASSERT_EQ(facts.textBytesSize, 64u);
    EXPECT_EQ(memcmp(facts.textBytes, file.data() + 0x1000, 64), 0);
    EXPECT_EQ(expected.moduleNameCount, test_kernel::kTestModuleCount);
}

TEST(ImageFile, RefusesWhatIsNoImage)
{
    test::TempDir dir;
    std::vector<unsigned char> kernel = test::read_file(kBuilt + "kernel_x86_64");
    // 100 bytes still hold the whole 64-byte ELF64 header, so the refusal has to come from what is
    // cut off behind it.
    test::write_file(dir / "short", kernel.data(), 100);
    test::write_file(dir / "text", "not an image at all, but long enough to hold a header....", 58);
    const char* const names[] = {"short", "text", "missing"};
    for (const char* name : names) {
        test_kernel::ImageFile image;
        std::string error;
        EXPECT_FALSE(image.Read(dir / name, &error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

} // namespace

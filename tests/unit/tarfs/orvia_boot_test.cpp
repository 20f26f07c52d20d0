// orvia-boot reads a boot image the way the loader mounts one: the whole
// device with the tar file system, named "Boot from CD-ROM".
#include <gtest/gtest.h>

#include "support/TestSupport.h"

TEST(OrviaBootBootImage, ListsAndReadsTheArchive)
{
    test::TempDir dir;
    test::run("mkdir -p " + dir / "tree/system/lib && printf 'kernel bytes' > " +
              dir / "tree/system/kernel_x86_64");
    std::string image = dir / "boot.img";
    test::run("tar --format=gnu -czf " + image + " -C " + dir / "tree" +
              " system && truncate -s %4096 " + image);

    std::string output;
    const std::string tool = test::tool_path("orvia-boot");
    ASSERT_TRUE(
        test::run(tool + " ls --boot-image " + image + " '/Boot from CD-ROM/system'", &output));
    EXPECT_NE(output.find("kernel_x86_64\n"), std::string::npos) << output;
    EXPECT_NE(output.find("lib\n"), std::string::npos) << output;
    ASSERT_TRUE(
        test::run(tool + " cat --boot-image " + image + " '/Boot from CD-ROM/system/kernel_x86_64'",
                  &output));
    EXPECT_EQ(output, "kernel bytes");

    // Without the option the boot-volume search still mounts the whole
    // device, trying the tar file system after OFS and FAT.
    ASSERT_TRUE(test::run(tool + " cat " + image + " '/Boot from CD-ROM/system/kernel_x86_64'",
                          &output));
    EXPECT_EQ(output, "kernel bytes");
}

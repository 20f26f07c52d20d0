// Disk-image files as block devices: what is accepted, what the user is told
// when an image cannot be used, and a trailing partial block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "host/ImageDevice.h"
#include "support/TestSupport.h"

namespace
{

TEST(ImageDeviceTest, OnlyFilesAndBlockDevicesAreOpened)
{
    test::TempDir dir;
    // The / of TempDir binds tighter than +, so each path is complete before it is joined to the
    // command.
    ASSERT_TRUE(test::run("mkdir " + dir / "directory" + " && mkfifo " + dir / "fifo"));
    struct {
        std::string path;
        status_t status;
        const char* error;
    } cases[] = {
        {dir / "missing", STATUS_ENTRY_NOT_FOUND, "No such file or directory"},
        {dir / "directory", STATUS_BAD_TYPE, "not a regular file or block device"},
        // Opened without waiting for a writer.
        {dir / "fifo", STATUS_BAD_TYPE, "not a regular file or block device"},
    };
    for (auto& c : cases) {
        for (bool writable : {false, true}) {
            ImageDevice* device = new ImageDevice(c.path.c_str(), 512, writable);
            EXPECT_NE(device->InitCheck(), STATUS_OK) << c.path;
            // Opening for writing may fail with another error, as open() itself refuses a
            // directory then. The exact status and message are therefore checked for read-only
            // opening alone.
            if (!writable) {
                EXPECT_EQ(device->InitCheck(), c.status) << c.path;
                EXPECT_EQ(device->Error(), c.error) << c.path;
            }
            // Devices are given back with Release(), also when InitCheck() failed.
            device->Release();
        }
    }
}

TEST(ImageDeviceTest, UnreadableImageSaysPermissionDenied)
{
    test::TempDir dir;
    std::string image = dir / "image";
    // The directory is opened up to other users so that the refusal comes from the mode of the
    // image and not from the path to it.
    ASSERT_TRUE(test::run("truncate -s 64K " + image + " && chmod 000 " + image + " && chmod 755 " +
                          dir.Path()));
    // Root may read anything: run the tool as nobody then.
    std::string prefix =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all " : "";
    std::string output;
    // The message goes to standard error, so it is redirected into the output. The echo adds the
    // tool's exit code there, since the shell itself ends with the status of echo.
    test::run(prefix + test::tool_path("orvia-boot") + " probe " + image + " 2>&1; echo rc=$?",
              &output);
    EXPECT_EQ(output, "orvia-boot: cannot open image \"" + image + "\": Permission denied\nrc=1\n");
}

TEST(ImageDeviceTest, TrailingPartialBlockReadsAsZeros)
{
    test::TempDir dir;
    std::string image = dir / "image";
    // 1000 bytes are one full block of 512 and 488 bytes of a second one.
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)(i * 13 + 1);
    test::write_file(image, data.data(), data.size());

    ImageDevice* device = new ImageDevice(image.c_str());
    ASSERT_EQ(device->InitCheck(), STATUS_OK);
    // The size is rounded up to whole blocks: 2 * 512.
    EXPECT_EQ(device->Size(), 1024);
    unsigned char block[512];
    // The read reports the full block although the file ends after 488 bytes of it; the remaining
    // 24 must be filled with zeros and not left as they were.
    ASSERT_EQ(device->ReadAt(nullptr, 512, block, sizeof(block)), 512);
    EXPECT_EQ(memcmp(block, data.data() + 512, 488), 0);
    for (size_t i = 488; i < sizeof(block); i++)
        ASSERT_EQ(block[i], 0) << i;
    device->Release();
}

TEST(ImageDeviceTest, GzipBootImageOfAnySizeMounts)
{
    test::TempDir dir;
    std::string image = dir / "boot.tgz";
    // Fixed time and owner, and gzip -n, which stores no name or time, keep the image the same
    // from run to run.
    ASSERT_TRUE(test::run("mkdir -p " + dir / "tree/system" + " && printf 'kernel bytes\\n' > " +
                          dir / "tree/system/kernel" + " && tar --format=ustar --mtime=@0 " +
                          "--owner=0 --group=0 -C " + dir / "tree" + " -cf - system | gzip -n > " +
                          image));
    // Guards the test itself: with a size that is a multiple of 512 there would be no partial
    // block at the end, and the case would go untested.
    ASSERT_NE(test::read_file(image).size() % 512, 0u);
    std::string output;
    // The volume and directory names contain blanks, hence the quotes for the shell.
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " cat --boot-image " + image +
                              " '/Boot from CD-ROM/system/kernel'",
                          &output));
    EXPECT_EQ(output, "kernel bytes\n");
}

} // namespace

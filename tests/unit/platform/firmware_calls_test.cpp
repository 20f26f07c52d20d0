// The firmware boundary: statuses keep their cause, lookups by interface
// type, and the handle buffer that goes back to the firmware by itself.
#include <gtest/gtest.h>

#include "firmware/Machine.h"
#include "platform/efi/firmware_calls.h"

namespace
{

TEST(FirmwareStatus, KeepsTheCause)
{
    struct {
        efi_status firmware;
        status_t loader;
        status_t read;
    } cases[] = {
        {EFI_SUCCESS, STATUS_OK, STATUS_OK},
        {EFI_DEVICE_ERROR, STATUS_IO_ERROR, STATUS_DEVICE_READ_ERROR},
        {EFI_NO_MEDIA, STATUS_DEVICE_NO_MEDIA, STATUS_DEVICE_NO_MEDIA},
        {EFI_MEDIA_CHANGED, STATUS_ERROR, STATUS_DEVICE_READ_ERROR},
        {EFI_TIMEOUT, STATUS_TIMED_OUT, STATUS_DEVICE_READ_ERROR},
        {EFI_NOT_FOUND, STATUS_ENTRY_NOT_FOUND, STATUS_DEVICE_READ_ERROR},
        {EFI_OUT_OF_RESOURCES, STATUS_NO_MEMORY, STATUS_DEVICE_READ_ERROR},
        {EFI_INVALID_PARAMETER, STATUS_BAD_VALUE, STATUS_BAD_VALUE},
        {EFI_BAD_BUFFER_SIZE, STATUS_BAD_VALUE, STATUS_BAD_VALUE},
        {EFI_BUFFER_TOO_SMALL, STATUS_BUFFER_OVERFLOW, STATUS_DEVICE_READ_ERROR},
        {EFI_SECURITY_VIOLATION, STATUS_NOT_ALLOWED, STATUS_DEVICE_READ_ERROR},
        {EFI_ERROR_BIT | 99, STATUS_ERROR, STATUS_DEVICE_READ_ERROR},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.firmware);
        EXPECT_EQ(firmware_status(c.firmware), c.loader);
        EXPECT_EQ(firmware_read_status(c.firmware), c.read);
    }
}

class FirmwareCallsTest : public testing::Test
{
protected:
    sim::Machine fMachine;
};

TEST_F(FirmwareCallsTest, LooksUpProtocolsByTheirType)
{
    efi_serial_io_protocol* serial = nullptr;
    EXPECT_EQ(firmware_locate_protocol(&serial), STATUS_OK);
    EXPECT_EQ(serial, fMachine.SerialPort().Protocol());

    // No graphics on this machine; the serial line's handle has no disk.
    efi_graphics_output_protocol* graphics = (efi_graphics_output_protocol*)1;
    EXPECT_EQ(firmware_locate_protocol(&graphics), STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(graphics, nullptr);

    efi_loaded_image_protocol* image = nullptr;
    efi_handle self = fMachine.GetFirmware().ImageHandle();
    ASSERT_EQ(firmware_handle_protocol(self, &image), STATUS_OK);
    EXPECT_EQ(image, &fMachine.GetFirmware().LoadedImage());
    efi_block_io_protocol* blockIo = (efi_block_io_protocol*)1;
    EXPECT_EQ(firmware_handle_protocol(self, &blockIo), STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(blockIo, nullptr);
}

TEST_F(FirmwareCallsTest, HandleBuffersGoBackToTheFirmware)
{
    EXPECT_EQ(FirmwareHandles::With<efi_block_io_protocol>().InitCheck(), STATUS_ENTRY_NOT_FOUND);

    uint64_t freePages = fMachine.Memory().FreePageCount();
    {
        FirmwareHandles all = FirmwareHandles::All();
        ASSERT_EQ(all.InitCheck(), STATUS_OK);
        // The firmware's image, the console, the serial line, the loader.
        EXPECT_EQ(all.Count(), 4u);
        EXPECT_EQ(all[all.Count() - 1], fMachine.GetFirmware().ImageHandle());
        FirmwareHandles moved(std::move(all));
        EXPECT_EQ(moved.Count(), 4u);
        EXPECT_LT(fMachine.Memory().FreePageCount(), freePages);
    }
    EXPECT_EQ(fMachine.Memory().FreePageCount(), freePages);
}

} // namespace

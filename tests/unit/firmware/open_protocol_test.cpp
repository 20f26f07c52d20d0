// OpenProtocol and CloseProtocol as an application uses them, and
// HandleProtocol as the open on behalf of the firmware's own image.
#include <gtest/gtest.h>

#include <stdexcept>

#include "firmware/Machine.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/uefi/block_io.h"
#include "platform/efi/uefi/serial_io.h"

namespace
{

// These are variables, not constants, because the calls take pointers to non-const GUIDs.
efi_guid sSerial = EFI_SERIAL_IO_PROTOCOL_GUID;
efi_guid sBlockIo = EFI_BLOCK_IO_PROTOCOL_GUID;
// Just the address matters: it is a non-null pointer that is no handle of the firmware. The first
// test also uses it as the marker for an interface pointer that was not written.
int sUnknownHandle;

// Looks the handle up through the boot services, as an application would. The buffer has room for
// one handle and its size is given in bytes. A failed lookup is recorded but does not stop the
// test, so the caller goes on with whatever the handle then holds.
efi_handle serial_handle()
{
    efi_handle handle = nullptr;
    efi_uintn size = sizeof(handle);
    EXPECT_EQ(kBootServices->LocateHandle(ByProtocol, &sSerial, nullptr, &size, &handle),
              EFI_SUCCESS);
    return handle;
}

} // namespace

// One call per row, on a machine shared by all rows. The rows also fix what happens to the
// caller's pointer: a successful get stores the interface, a test and a missing protocol GUID
// leave the pointer as it was, and the other failures set it to null.
TEST(OpenProtocol, AnswersByItsAttributes)
{
    sim::Machine machine;
    void* serial = machine.SerialPort().Protocol();
    // A non-null start value tells a pointer that was left alone from one that was set to null.
    void* const kUntouched = &sUnknownHandle;
    // The values index the handles array below, so both must keep the same order.
    enum Where { SERIAL_HANDLE, UNKNOWN_HANDLE, NO_HANDLE };
    const struct {
        const char* name;
        Where handle;
        efi_guid* protocol;
        // When false, the call gets a null pointer in place of the interface, and the expected
        // interface of the row is not looked at.
        bool withInterface;
        uint32_t attributes;
        efi_status status;
        // What the interface holds afterwards.
        void* interface;
    } kCases[] = {
        {"by handle protocol", SERIAL_HANDLE, &sSerial, true, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL,
         EFI_SUCCESS, serial},
        {"get protocol", SERIAL_HANDLE, &sSerial, true, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS,
         serial},
        {"test leaves the interface alone", SERIAL_HANDLE, &sSerial, true,
         EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS, kUntouched},
        {"test without an interface", SERIAL_HANDLE, &sSerial, false,
         EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS, nullptr},
        {"test of a protocol the handle lacks", SERIAL_HANDLE, &sBlockIo, false,
         EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_UNSUPPORTED, nullptr},
        {"protocol the handle lacks", SERIAL_HANDLE, &sBlockIo, true,
         EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_UNSUPPORTED, nullptr},
        {"no interface to fill", SERIAL_HANDLE, &sSerial, false, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
         EFI_INVALID_PARAMETER, nullptr},
        {"no protocol", SERIAL_HANDLE, nullptr, true, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
         EFI_INVALID_PARAMETER, kUntouched},
        {"unknown handle", UNKNOWN_HANDLE, &sSerial, true, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
         EFI_INVALID_PARAMETER, nullptr},
        {"null handle", NO_HANDLE, &sSerial, true, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL,
         EFI_INVALID_PARAMETER, nullptr},
        {"no attribute", SERIAL_HANDLE, &sSerial, true, 0, EFI_INVALID_PARAMETER, nullptr},
        {"two attributes", SERIAL_HANDLE, &sSerial, true,
         EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_INVALID_PARAMETER,
         nullptr},
    };
    // In the order of Where. The serial handle can be looked up here because the machine already
    // exists.
    efi_handle handles[] = {serial_handle(), &sUnknownHandle, nullptr};
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        // Set again for each row, so a pointer stored by an earlier row cannot pass for the result
        // of this one.
        void* interface = kUntouched;
        EXPECT_EQ(kBootServices->OpenProtocol(handles[test.handle], test.protocol,
                                              test.withInterface ? &interface : nullptr, kImage,
                                              nullptr, test.attributes),
                  test.status);
        if (test.withInterface)
            EXPECT_EQ(interface, test.interface);
    }
}

// Open records are not read directly. A close that succeeds proves there was an open by that
// agent, and EFI_NOT_FOUND proves there was none. Each stage therefore has to end with no open
// left, or the next one would find it.
TEST(OpenProtocol, CloseProtocolEndsTheOpensOfAnAgent)
{
    sim::Machine machine;
    efi_handle handle = serial_handle();
    // The agent under which opens made through HandleProtocol are recorded.
    efi_handle core = machine.GetFirmware().CoreImageHandle();
    void* interface;

    // Two opens by the loader count as one agent's; one close ends both.
    ASSERT_EQ(kBootServices->OpenProtocol(handle, &sSerial, &interface, kImage, nullptr,
                                          EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
    // The attribute differs from the first open while handle, protocol and agent are the same, so
    // the single close below has to end opens of both kinds.
    ASSERT_EQ(kBootServices->OpenProtocol(handle, &sSerial, &interface, kImage, nullptr,
                                          EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL),
              EFI_SUCCESS);
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sSerial, kImage, nullptr), EFI_SUCCESS);
    // The second close finds nothing, which shows that the first one ended both opens and not just
    // the latest.
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sSerial, kImage, nullptr), EFI_NOT_FOUND);

    // A test records no open.
    ASSERT_EQ(kBootServices->OpenProtocol(handle, &sSerial, nullptr, kImage, nullptr,
                                          EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
              EFI_SUCCESS);
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sSerial, kImage, nullptr), EFI_NOT_FOUND);

    // HandleProtocol opens on behalf of the firmware, not of the loader.
    ASSERT_EQ(kBootServices->HandleProtocol(handle, &sSerial, &interface), EFI_SUCCESS);
    // The loader has no open at this point, so the successful close that follows can only be for
    // the open of the core image.
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sSerial, kImage, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sSerial, core, nullptr), EFI_SUCCESS);

    // A valid protocol that was never opened on this handle is a failed search, not a bad
    // argument.
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sBlockIo, kImage, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(kBootServices->CloseProtocol(handle, nullptr, kImage, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sSerial, nullptr, nullptr),
              EFI_INVALID_PARAMETER);
    // No opens are left by now, so a mere search would answer EFI_NOT_FOUND. EFI_INVALID_PARAMETER
    // here, for the controller, and below, for the handle, shows that unknown handles are told
    // apart from absent opens.
    EXPECT_EQ(kBootServices->CloseProtocol(handle, &sSerial, kImage, &sUnknownHandle),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(kBootServices->CloseProtocol(&sUnknownHandle, &sSerial, kImage, nullptr),
              EFI_INVALID_PARAMETER);
}

// The loader opens as an application; a driver's open would need what the
// simulation does not model (exclusive access, stopping other drivers).
TEST(OpenProtocol, DriverOpensAreNotSimulated)
{
    sim::Machine machine;
    void* interface;
    // The unsupported attribute raises an exception instead of returning a status, so a loader
    // that came to depend on it would fail loudly and not take an error path. The image also
    // serves as the controller handle, which is null in the other opens.
    EXPECT_THROW(kBootServices->OpenProtocol(serial_handle(), &sSerial, &interface, kImage, kImage,
                                             EFI_OPEN_PROTOCOL_BY_DRIVER),
                 std::logic_error);
}

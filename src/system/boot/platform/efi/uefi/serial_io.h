// The serial I/O protocol.
#ifndef PLATFORM_EFI_UEFI_SERIAL_IO_H
#define PLATFORM_EFI_UEFI_SERIAL_IO_H

#include "platform/efi/uefi/types.h"

// Lays out the firmware interface to a serial port. A caller sets the line with SetAttributes,
// moves bytes with Write and Read, and finds the settings in force through Mode. The enumerations
// supply the parity and stop-bit values for the call, and the assertions keep the function
// pointers at the firmware's offsets.
#define EFI_SERIAL_IO_PROTOCOL_GUID                                                                \
    {                                                                                              \
        0xbb25cf6f, 0xf1d4, 0x11d2,                                                                \
        {                                                                                          \
            0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd                                         \
        }                                                                                          \
    }
#define EFI_SERIAL_IO_PROTOCOL_REVISION 0x00010000

// The zero value asks for the device's default instead of naming a parity; the stop bits below
// follow the same rule.
enum efi_parity_type {
    DefaultParity = 0,
    NoParity = 1,
    EvenParity = 2,
    OddParity = 3,
    MarkParity = 4,
    SpaceParity = 5,
};

enum efi_stop_bits_type {
    DefaultStopBits = 0,
    OneStopBit = 1,
    OneFiveStopBits = 2,
    TwoStopBits = 3,
};

// Parity and StopBits hold the numbers of the enumerations above, in plain 32-bit fields.
struct efi_serial_io_mode {
    uint32_t ControlMask;
    // In microseconds, for one character.
    uint32_t Timeout;
    uint64_t BaudRate;
    uint32_t ReceiveFifoDepth;
    uint32_t DataBits;
    uint32_t Parity;
    uint32_t StopBits;
};

static_assert(sizeof(efi_serial_io_mode) == 32);

struct efi_serial_io_protocol {
    uint32_t Revision;
    efi_status(EFIAPI* Reset)(efi_serial_io_protocol* self);
    // A zero baud rate, FIFO depth or timeout likewise selects the device's default. The firmware
    // may settle on a nearby lower rate, so Mode tells what was really set.
    efi_status(EFIAPI* SetAttributes)(efi_serial_io_protocol* self, uint64_t baudRate,
                                      uint32_t receiveFifoDepth, uint32_t timeout,
                                      efi_parity_type parity, uint8_t dataBits,
                                      efi_stop_bits_type stopBits);
    efi_status(EFIAPI* SetControl)(efi_serial_io_protocol* self, uint32_t control);
    efi_status(EFIAPI* GetControl)(efi_serial_io_protocol* self, uint32_t* control);
    // bufferSize works both ways: the byte count wanted going in, the count transferred coming
    // out. After a timeout it can be smaller, and the caller continues from there.
    efi_status(EFIAPI* Write)(efi_serial_io_protocol* self, efi_uintn* bufferSize, void* buffer);
    efi_status(EFIAPI* Read)(efi_serial_io_protocol* self, efi_uintn* bufferSize, void* buffer);
    efi_serial_io_mode* Mode;
};

// Revision takes four bytes and four of padding, so Reset is at 8 and this one at 16.
static_assert(offsetof(efi_serial_io_protocol, SetAttributes) == 16);
static_assert(offsetof(efi_serial_io_protocol, Write) == 40);
static_assert(offsetof(efi_serial_io_protocol, Mode) == 56);

#endif

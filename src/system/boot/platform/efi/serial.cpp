#include "platform/efi/serial.h"

#include "loader/boot_state.h"
#include "loader/kernel_args.h"
#include "platform/efi/arch/x86_64/processor.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"

namespace
{

const uint16 kSerialPortBase = 0x3f8;
const uint16 kLineControl = kSerialPortBase + 3;
const uint16 kLineStatus = kSerialPortBase + 5;
const uint8 kTransmitHoldingEmpty = 0x20;

bool sSerialEnabled = false;
bool sSerialUsesEFI = true;
efi_serial_io_protocol* sSerial = nullptr;

void serial_put_byte(char byte)
{
    if (sSerialUsesEFI) {
        efi_uintn size = 1;
        sSerial->Write(sSerial, &size, &byte);
        return;
    }

    // Waits until the UART can take another byte, as writing earlier would overwrite one not yet
    // sent.
    while ((arch_io_read8(kLineStatus) & kTransmitHoldingEmpty) == 0)
        arch_cpu_pause();
    arch_io_write8(kSerialPortBase, (uint8)byte);
}

} // namespace

void serial_init()
{
    efi_serial_io_protocol* serial;
    sSerial = nullptr;
    if (firmware_locate_protocol(&serial) != STATUS_OK)
        return;
    if (serial->SetAttributes(serial, 115200, 0, 0, NoParity, 8, OneStopBit) != EFI_SUCCESS)
        return;
    sSerial = serial;
}

void serial_enable()
{
    sSerialEnabled = true;
}

void serial_disable()
{
    sSerialEnabled = false;
}

void serial_puts(const char* text, size_t length)
{
    if (!sSerialEnabled || (sSerialUsesEFI && sSerial == nullptr))
        return;

    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\r')
            continue;
        if (text[i] == '\n')
            serial_put_byte('\r');
        serial_put_byte(text[i]);
    }
}

void serial_switch_to_legacy()
{
    sSerial = nullptr;
    sSerialUsesEFI = false;

    for (int i = 0; i < 4; i++)
        gKernelArgs.serial_ports[i] = 0;
    gKernelArgs.serial_ports[0] = kSerialPortBase;

    // Divisor 1 (115200 baud), then 8 data bits, no parity, one stop bit.
    arch_io_write8(kLineControl, 0x80);
    arch_io_write8(kSerialPortBase, 0x01);
    arch_io_write8(kSerialPortBase + 1, 0x00);
    arch_io_write8(kLineControl, 0x03);
}

namespace
{

void reset_state()
{
    sSerialEnabled = false;
    sSerialUsesEFI = true;
    sSerial = nullptr;
}

BootStateReset sStateReset(reset_state);

} // namespace

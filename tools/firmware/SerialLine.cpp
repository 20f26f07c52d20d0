/*
 * Collects the bytes written through a serial I/O protocol and can copy them to standard error as
 * they arrive. Each protocol function first turns its self pointer back into the line through
 * line_of, which also notes the firmware call. Writes then go on to Transmit and attribute changes
 * to SetAttributes, while the remaining functions leave the line's state alone. The protocol
 * points at the line's own mode record, so accepted attributes show there at once.
 */
#include "firmware/SerialLine.h"

#include <unistd.h>

#include "firmware/Firmware.h"

namespace sim
{

namespace
{

SerialLine& line_of(efi_serial_io_protocol* self)
{
    note_firmware_call();
    return SerialLine::FromProtocol(self);
}

EFIAPI efi_status serial_reset(efi_serial_io_protocol* self)
{
    // The result is dropped: this call is made so that the firmware call is noted.
    line_of(self);
    return EFI_SUCCESS;
}

EFIAPI efi_status serial_set_attributes(efi_serial_io_protocol* self, uint64_t baudRate,
                                        uint32_t receiveFifoDepth, uint32_t timeout,
                                        efi_parity_type parity, uint8_t dataBits,
                                        efi_stop_bits_type stopBits)
{
    return line_of(self).SetAttributes(baudRate, receiveFifoDepth, timeout, parity, dataBits,
                                       stopBits);
}

EFIAPI efi_status serial_set_control(efi_serial_io_protocol* self, uint32_t control)
{
    line_of(self);
    return EFI_SUCCESS;
}

EFIAPI efi_status serial_get_control(efi_serial_io_protocol* self, uint32_t* control)
{
    line_of(self);
    *control = 0;
    return EFI_SUCCESS;
}

EFIAPI efi_status serial_write(efi_serial_io_protocol* self, efi_uintn* bufferSize, void* buffer)
{
    line_of(self).Transmit(buffer, *bufferSize);
    return EFI_SUCCESS;
}

EFIAPI efi_status serial_read(efi_serial_io_protocol* self, efi_uintn* bufferSize, void* buffer)
{
    // The size is set to 0 before the timeout is returned, so a caller that looks at the count
    // finds no bytes; its buffer stays untouched.
    line_of(self);
    *bufferSize = 0;
    return EFI_TIMEOUT;
}

} // namespace

SerialLine::SerialLine(bool echoToStandardError)
    : fMode{0, 1000000, 115200, 1, 8, DefaultParity, DefaultStopBits}, fEcho(echoToStandardError)
{
    // The initializers follow the protocol's member order. Both the mode pointer and the back
    // pointer below refer to this object, so it must stay at its address while the protocol is in
    // use.
    fBinding.protocol = {EFI_SERIAL_IO_PROTOCOL_REVISION,
                         serial_reset,
                         serial_set_attributes,
                         serial_set_control,
                         serial_get_control,
                         serial_write,
                         serial_read,
                         &fMode};
    fBinding.line = this;
}

void SerialLine::Transmit(const void* data, size_t size)
{
    // The buffer keeps the bytes as sent, carriage returns included: "a\r\n" adds three bytes here
    // but echoes two.
    fBytes.append((const char*)data, size);
    if (!fEcho)
        return;

    // The host's terminal and log files want plain line feeds.
    std::string text((const char*)data, size);
    std::erase(text, '\r');
    if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // Nowhere to report a broken standard error.
    }
}

efi_status SerialLine::SetAttributes(uint64_t baudRate, uint32_t receiveFifoDepth, uint32_t timeout,
                                     efi_parity_type parity, uint8_t dataBits,
                                     efi_stop_bits_type stopBits)
{
    // Both checks come before the first store, so a refused call leaves the mode unchanged. Here 0
    // passes as the default, while 4 and 9 are refused.
    if (dataBits != 0 && (dataBits < 5 || dataBits > 8))
        return EFI_INVALID_PARAMETER;
    if ((uint32_t)parity > SpaceParity || (uint32_t)stopBits > TwoStopBits)
        return EFI_INVALID_PARAMETER;

    // Zero selects the default.
    fMode.BaudRate = baudRate != 0 ? baudRate : 115200;
    fMode.ReceiveFifoDepth = receiveFifoDepth != 0 ? receiveFifoDepth : 1;
    fMode.Timeout = timeout != 0 ? timeout : 1000000;
    fMode.Parity = parity != DefaultParity ? parity : NoParity;
    fMode.DataBits = dataBits != 0 ? dataBits : 8;
    fMode.StopBits = stopBits != DefaultStopBits ? stopBits : OneStopBit;
    return EFI_SUCCESS;
}

} // namespace sim

// The machine's serial line: the firmware's serial I/O protocol and, after the
// boot services, the UART's transmit register both end up in one byte buffer.
#ifndef FIRMWARE_SERIAL_LINE_H
#define FIRMWARE_SERIAL_LINE_H

#include <cstdint>
#include <string>

#include "platform/efi/uefi/serial_io.h"

namespace sim
{

class SerialLine
{
public:
    explicit SerialLine(bool echoToStandardError);
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    efi_serial_io_protocol* Protocol() { return &fBinding.protocol; }
    static SerialLine& FromProtocol(efi_serial_io_protocol* protocol)
    {
        return *reinterpret_cast<Binding*>(protocol)->line;
    }
    const efi_serial_io_mode& Mode() const { return fMode; }

    // Everything sent so far.
    const std::string& Bytes() const { return fBytes; }
    void Clear() { fBytes.clear(); }

    void Transmit(const void* data, size_t size);

    efi_status SetAttributes(uint64_t baudRate, uint32_t receiveFifoDepth, uint32_t timeout,
                             efi_parity_type parity, uint8_t dataBits, efi_stop_bits_type stopBits);

private:
    struct Binding {
        efi_serial_io_protocol protocol;
        SerialLine* line;
    };

    Binding fBinding;
    efi_serial_io_mode fMode;
    std::string fBytes;
    bool fEcho;
};

} // namespace sim

#endif

#include "firmware/Processor.h"

#include "firmware/PcHardware.h"
#include "firmware/SerialLine.h"
#include "platform/efi/arch/x86_64/processor.h"

namespace sim
{

namespace
{

const uint16_t kUartBase = 0x3f8;
const uint8_t kDivisorLatch = 0x80;
const uint8_t kTransmitHoldingEmpty = 0x20;
// What the firmware leaves the loader with: paging, write protection,
// numeric errors, extension type, monitoring and protected mode; debugging
// extensions, PAE, machine checks and SSE with its exceptions.
const uint64_t kFirmwareCR0 = 0x80010033;
const uint64_t kFirmwareCR4 = 0x668;
const uint64_t kExtensionType = 0x10;

} // namespace

Processor& processor()
{
    static Processor sProcessor;
    return sProcessor;
}

void Processor::Reset(SerialLine* serial)
{
    fSerial = serial;
    fWrites.clear();
    fBusyReads = 0;
    fBusyLeft = 0;
    fPauses = 0;
    fCR0Writes.clear();
    fLineControl = 0;
}

uint64_t Processor::CR0() const
{
    return (fCR0Writes.empty() ? kFirmwareCR0 : fCR0Writes.back()) | kExtensionType;
}

uint64_t Processor::CR4() const
{
    return kFirmwareCR4;
}

uint8_t Processor::Read8(uint16_t port)
{
    if (pc_hardware().HandlesPort(port))
        return pc_hardware().ReadPort(port);
    // Other ports read as all ones, as if no device answered.
    if (port != kUartBase + 5)
        return 0xff;
    if (fBusyLeft > 0) {
        fBusyLeft--;
        return 0;
    }
    return kTransmitHoldingEmpty;
}

void Processor::Write8(uint16_t port, uint8_t value)
{
    // The write is recorded before routing, so timer writes appear in the list too.
    fWrites.push_back({port, value});
    if (pc_hardware().HandlesPort(port)) {
        pc_hardware().WritePort(port, value);
        return;
    }
    if (port == kUartBase + 3)
        fLineControl = value;
    // While the divisor latch bit is set, this port takes the baud rate divisor, so nothing is
    // transmitted.
    if (port == kUartBase && (fLineControl & kDivisorLatch) == 0) {
        if (fSerial != nullptr)
            fSerial->Transmit(&value, 1);
        // Each byte sent makes the next fBusyReads status reads report busy.
        fBusyLeft = fBusyReads;
    }
}

} // namespace sim

uint8 arch_io_read8(uint16 port)
{
    return sim::processor().Read8(port);
}

void arch_io_write8(uint16 port, uint8 value)
{
    sim::processor().Write8(port, value);
}

void arch_cpu_pause()
{
    sim::processor().Pause();
}

void arch_cpu_write_cr0(uint64 value)
{
    sim::processor().WriteCR0(value);
}

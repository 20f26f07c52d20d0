// The host's stand-in for the processor layer: port I/O and control-register
// writes are recorded, the first UART answers its line status register and
// transmits onto the machine's serial line.
#ifndef FIRMWARE_PROCESSOR_H
#define FIRMWARE_PROCESSOR_H

#include <cstdint>
#include <vector>

namespace sim
{

class SerialLine;

struct PortWrite {
    uint16_t port;
    uint8_t value;

    bool operator==(const PortWrite&) const = default;
};

class Processor
{
public:
    void Reset(SerialLine* serial);

    const std::vector<PortWrite>& PortWrites() const { return fWrites; }
    // The line status register reads "transmitter busy" this many times
    // before each byte can go.
    void SetTransmitterBusyReads(unsigned reads) { fBusyReads = reads; }
    unsigned Pauses() const { return fPauses; }

    uint8_t Read8(uint16_t port);
    void Write8(uint16_t port, uint8_t value);
    void Pause() { fPauses++; }
    // Every value written to control register 0, in order.
    const std::vector<uint64_t>& CR0Writes() const { return fCR0Writes; }
    void WriteCR0(uint64_t value) { fCR0Writes.push_back(value); }
    // Control registers 0 and 4 as read now: what the firmware left, and the
    // last value written to CR0, whose extension-type bit reads as 1.
    uint64_t CR0() const;
    uint64_t CR4() const;

private:
    SerialLine* fSerial = nullptr;
    std::vector<PortWrite> fWrites;
    unsigned fBusyReads = 0;
    unsigned fBusyLeft = 0;
    unsigned fPauses = 0;
    std::vector<uint64_t> fCR0Writes;
    uint8_t fLineControl = 0;
};

// The one processor of the host.
Processor& processor();

} // namespace sim

#endif

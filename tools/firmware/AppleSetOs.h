// The set_os protocol of Apple firmware, offered on request: it records the
// operating system version and vendor it is told.
#ifndef FIRMWARE_APPLE_SET_OS_H
#define FIRMWARE_APPLE_SET_OS_H

#include <string>
#include <vector>

#include "platform/efi/uefi/apple_set_os.h"

namespace sim
{

class Firmware;

class AppleSetOs
{
public:
    AppleSetOs(Firmware& firmware, uint64_t version);

    // "version: ..." and "vendor: ..." in call order.
    const std::vector<std::string>& Calls() const { return fCalls; }
    void FailCalls(bool fail) { fFail = fail; }

private:
    static EFIAPI efi_status _SetOsVersion(const char* version);
    static EFIAPI efi_status _SetOsVendor(const char* vendor);

    efi_apple_set_os_protocol fProtocol;
    std::vector<std::string> fCalls;
    bool fFail = false;
};

} // namespace sim

#endif

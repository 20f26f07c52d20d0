/*
 * Installs two callbacks as the protocol and logs what they are told. They receive no object
 * pointer and find their instance through sCurrent, which the latest constructor sets, so an
 * instance must exist whenever they are called.
 */
#include "firmware/AppleSetOs.h"

#include "firmware/Firmware.h"

namespace sim
{

namespace
{

AppleSetOs* sCurrent = nullptr;

} // namespace

AppleSetOs::AppleSetOs(Firmware& firmware, uint64_t version)
{
    fProtocol.version = version;
    fProtocol.set_os_version = _SetOsVersion;
    fProtocol.set_os_vendor = _SetOsVendor;
    firmware.InstallProtocol(nullptr, EFI_APPLE_SET_OS_PROTOCOL_GUID, &fProtocol);
    sCurrent = this;
}

efi_status AppleSetOs::_SetOsVersion(const char* version)
{
    note_firmware_call();
    // Logged before the result is chosen, so calls that are made to fail appear too.
    sCurrent->fCalls.push_back(std::string("version: ") + version);
    return sCurrent->fFail ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

efi_status AppleSetOs::_SetOsVendor(const char* vendor)
{
    note_firmware_call();
    sCurrent->fCalls.push_back(std::string("vendor: ") + vendor);
    return sCurrent->fFail ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

} // namespace sim

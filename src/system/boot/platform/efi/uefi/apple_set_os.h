// The set_os protocol of Apple firmware: told that the booted system is its
// own, the firmware leaves the integrated and discrete graphics both powered.
#ifndef PLATFORM_EFI_UEFI_APPLE_SET_OS_H
#define PLATFORM_EFI_UEFI_APPLE_SET_OS_H

#include "platform/efi/uefi/types.h"

#define EFI_APPLE_SET_OS_PROTOCOL_GUID                                                             \
    {                                                                                              \
        0xc5c5da95, 0x7d5c, 0x45e6,                                                                \
        {                                                                                          \
            0xb2, 0xf1, 0x3f, 0xd5, 0x2b, 0xb1, 0x00, 0x77                                         \
        }                                                                                          \
    }

struct efi_apple_set_os_protocol {
    uint64_t version;
    efi_status(EFIAPI* set_os_version)(const char* version);
    efi_status(EFIAPI* set_os_vendor)(const char* vendor);
};

static_assert(sizeof(efi_apple_set_os_protocol) == 24);

#endif

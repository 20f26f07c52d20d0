// The loaded image protocol: where the firmware loaded an image from.
#ifndef PLATFORM_EFI_UEFI_LOADED_IMAGE_H
#define PLATFORM_EFI_UEFI_LOADED_IMAGE_H

#include "platform/efi/uefi/device_path.h"
#include "platform/efi/uefi/memory.h"
#include "platform/efi/uefi/types.h"

// Lets a running image learn how it was started: the loader finds its own image handle's protocol,
// follows DeviceHandle to the volume it came from, and can read its options and its place in
// memory. The assertions pin the offsets the firmware uses.
#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                                             \
    {                                                                                              \
        0x5b1b31a1, 0x9562, 0x11d2,                                                                \
        {                                                                                          \
            0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b                                         \
        }                                                                                          \
    }
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

// Only a pointer to the table is needed here, so its header is not included.
struct efi_system_table;

struct efi_loaded_image_protocol {
    uint32_t Revision;
    efi_handle ParentHandle;
    efi_system_table* SystemTable;
    // The device the image was loaded from (a partition, usually).
    efi_handle DeviceHandle;
    // The file's path on DeviceHandle, without the device's own part.
    efi_device_path_protocol* FilePath;
    void* Reserved;
    // In bytes, not characters; LoadOptions carries no type of its own.
    uint32_t LoadOptionsSize;
    void* LoadOptions;
    void* ImageBase;
    uint64_t ImageSize;
    // Both types are 32 bits wide by the enum's fixed underlying type, so they share eight bytes
    // at 80 and 84 and Unload follows at 88.
    efi_memory_type ImageCodeType;
    efi_memory_type ImageDataType;
    efi_status(EFIAPI* Unload)(efi_handle imageHandle);
};

// Four bytes of padding after Revision align the first handle at 8, which puts this field at 24.
static_assert(offsetof(efi_loaded_image_protocol, DeviceHandle) == 24);
static_assert(offsetof(efi_loaded_image_protocol, LoadOptionsSize) == 48);
static_assert(offsetof(efi_loaded_image_protocol, ImageSize) == 72);
static_assert(offsetof(efi_loaded_image_protocol, ImageDataType) == 84);
static_assert(sizeof(efi_loaded_image_protocol) == 96);

#endif

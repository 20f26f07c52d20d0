// Device path nodes: a packed sequence of variable-length records.
#ifndef PLATFORM_EFI_UEFI_DEVICE_PATH_H
#define PLATFORM_EFI_UEFI_DEVICE_PATH_H

#include "platform/efi/uefi/types.h"

// Describes where a device or file sits as a chain of nodes, each opening with the same four-byte
// header. A reader looks at Type and SubType to choose the node's full structure and adds Length
// to reach the next one, until the node that ends the entire path.
#define EFI_DEVICE_PATH_PROTOCOL_GUID                                                              \
    {                                                                                              \
        0x09576e91, 0x6d3f, 0x11d2,                                                                \
        {                                                                                          \
            0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b                                         \
        }                                                                                          \
    }

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7f

// 0xff closes the whole path; 0x01 only closes one instance, and another follows it.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xff
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

// Subtypes that have these meanings only under MEDIA_DEVICE_PATH.
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04

// Length is the whole node's size in bytes, header included, little-endian.
struct efi_device_path_protocol {
    uint8_t Type;
    uint8_t SubType;
    // Two bytes instead of a 16-bit integer, so a node may start at an odd address. A 42-byte node
    // stores 0x2a, 0x00.
    uint8_t Length[2];
};

static_assert(sizeof(efi_device_path_protocol) == 4);

// The hard-drive media node: one partition of a disk.
struct efi_hard_drive_device_path {
    efi_device_path_protocol Header;
    uint32_t PartitionNumber;
    // Start and size are counted in logical blocks, not bytes.
    uint64_t PartitionStart;
    uint64_t PartitionSize;
    // SignatureType tells how to read this: a GUID fills the 16 bytes, an MBR disk signature only
    // the first four.
    uint8_t Signature[16];
    uint8_t MBRType;
    uint8_t SignatureType;
} __attribute__((packed));

// 4 + 4 + 8 + 8 + 16 + 1 + 1 bytes; unpacked, the structure would be rounded up to 48.
static_assert(sizeof(efi_hard_drive_device_path) == 42);

#endif

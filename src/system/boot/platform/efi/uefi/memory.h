// Memory types, allocation kinds and the memory map descriptor.
#ifndef PLATFORM_EFI_UEFI_MEMORY_H
#define PLATFORM_EFI_UEFI_MEMORY_H

#include "platform/efi/uefi/types.h"

#define EFI_PAGE_SIZE 4096

enum efi_allocate_type {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
    MaxAllocateType = 3,
};

// 32 bits wide, as the firmware passes it: values from 0x70000000 on belong to
// the platform maker and to operating systems.
enum efi_memory_type : uint32_t {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
    EfiUnacceptedMemoryType = 15,
    EfiMaxMemoryType = 16,
};

#define EFI_MEMORY_UC 0x1ULL
#define EFI_MEMORY_WC 0x2ULL
#define EFI_MEMORY_WT 0x4ULL
#define EFI_MEMORY_WB 0x8ULL
#define EFI_MEMORY_UCE 0x10ULL
#define EFI_MEMORY_WP 0x1000ULL
#define EFI_MEMORY_RP 0x2000ULL
#define EFI_MEMORY_XP 0x4000ULL
#define EFI_MEMORY_NV 0x8000ULL
#define EFI_MEMORY_RUNTIME 0x8000000000000000ULL

#define EFI_MEMORY_DESCRIPTOR_VERSION 1

// Descriptors in a map are DescriptorSize apart, which may exceed this size.
struct efi_memory_descriptor {
    uint32_t Type;
    efi_physical_address PhysicalStart;
    efi_virtual_address VirtualStart;
    uint64_t NumberOfPages;
    uint64_t Attribute;
};

static_assert(sizeof(efi_memory_descriptor) == 40);
static_assert(offsetof(efi_memory_descriptor, Type) == 0);
static_assert(offsetof(efi_memory_descriptor, PhysicalStart) == 8);
static_assert(offsetof(efi_memory_descriptor, VirtualStart) == 16);
static_assert(offsetof(efi_memory_descriptor, NumberOfPages) == 24);
static_assert(offsetof(efi_memory_descriptor, Attribute) == 32);

#endif

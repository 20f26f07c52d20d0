// Basic UEFI types and status codes, as the published interfaces define them.
#ifndef PLATFORM_EFI_UEFI_TYPES_H
#define PLATFORM_EFI_UEFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

// Every firmware entry point uses the Microsoft calling convention.
#define EFIAPI __attribute__((ms_abi))

typedef uint64_t efi_status;
typedef void* efi_handle;
typedef void* efi_event;
// Native word width, fixed here at 64 bits, so these declarations fit 64-bit firmware alone.
typedef uint64_t efi_uintn;
typedef int64_t efi_intn;
// One byte as the firmware stores it. Test it against zero, since it is an integer and not a C++
// bool.
typedef uint8_t efi_boolean;
typedef uint64_t efi_physical_address;
typedef uint64_t efi_virtual_address;
typedef uint64_t efi_lba;
typedef efi_uintn efi_tpl;

struct efi_guid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

static_assert(sizeof(efi_guid) == 16);

inline bool operator==(const efi_guid& a, const efi_guid& b)
{
    // Comparing raw bytes is exact because the struct has no padding: 4 + 2 + 2 + 8 = 16.
    return __builtin_memcmp(&a, &b, sizeof(efi_guid)) == 0;
}

struct efi_table_header {
    uint64_t Signature;
    uint32_t Revision;
    // Covers the whole table that starts with this header, not just these 24 bytes. CRC32 is
    // computed over that many bytes with the CRC32 field itself taken as zero.
    uint32_t HeaderSize;
    uint32_t CRC32;
    uint32_t Reserved;
};

static_assert(sizeof(efi_table_header) == 24);

#define EFI_ERROR_BIT 0x8000000000000000ULL
// Tests the top bit alone, so a warning, a small nonzero status without that bit, does not count
// as an error. Comparing with EFI_SUCCESS instead rejects warnings as well.
#define EFI_ERROR(status) (((status)&EFI_ERROR_BIT) != 0)

#define EFI_SUCCESS 0ULL
// The low bits number the error: EFI_NOT_FOUND becomes 0x800000000000000E. A bare 14 would be a
// warning and pass EFI_ERROR.
#define EFI_LOAD_ERROR (EFI_ERROR_BIT | 1)
#define EFI_INVALID_PARAMETER (EFI_ERROR_BIT | 2)
#define EFI_UNSUPPORTED (EFI_ERROR_BIT | 3)
#define EFI_BAD_BUFFER_SIZE (EFI_ERROR_BIT | 4)
#define EFI_BUFFER_TOO_SMALL (EFI_ERROR_BIT | 5)
#define EFI_NOT_READY (EFI_ERROR_BIT | 6)
#define EFI_DEVICE_ERROR (EFI_ERROR_BIT | 7)
#define EFI_WRITE_PROTECTED (EFI_ERROR_BIT | 8)
#define EFI_OUT_OF_RESOURCES (EFI_ERROR_BIT | 9)
#define EFI_VOLUME_CORRUPTED (EFI_ERROR_BIT | 10)
#define EFI_VOLUME_FULL (EFI_ERROR_BIT | 11)
#define EFI_NO_MEDIA (EFI_ERROR_BIT | 12)
#define EFI_MEDIA_CHANGED (EFI_ERROR_BIT | 13)
#define EFI_NOT_FOUND (EFI_ERROR_BIT | 14)
#define EFI_ACCESS_DENIED (EFI_ERROR_BIT | 15)
#define EFI_NO_RESPONSE (EFI_ERROR_BIT | 16)
#define EFI_NO_MAPPING (EFI_ERROR_BIT | 17)
#define EFI_TIMEOUT (EFI_ERROR_BIT | 18)
#define EFI_NOT_STARTED (EFI_ERROR_BIT | 19)
#define EFI_ALREADY_STARTED (EFI_ERROR_BIT | 20)
#define EFI_ABORTED (EFI_ERROR_BIT | 21)
#define EFI_ICMP_ERROR (EFI_ERROR_BIT | 22)
#define EFI_TFTP_ERROR (EFI_ERROR_BIT | 23)
#define EFI_PROTOCOL_ERROR (EFI_ERROR_BIT | 24)
#define EFI_INCOMPATIBLE_VERSION (EFI_ERROR_BIT | 25)
#define EFI_SECURITY_VIOLATION (EFI_ERROR_BIT | 26)
#define EFI_CRC_ERROR (EFI_ERROR_BIT | 27)
#define EFI_END_OF_MEDIA (EFI_ERROR_BIT | 28)
// The numbering jumps from 28 to 31, so codes can't be derived by counting lines.
#define EFI_END_OF_FILE (EFI_ERROR_BIT | 31)
#define EFI_INVALID_LANGUAGE (EFI_ERROR_BIT | 32)
#define EFI_COMPROMISED_DATA (EFI_ERROR_BIT | 33)

#endif

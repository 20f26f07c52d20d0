// The ACPI root pointer from the firmware's configuration table and the
// lookup of tables by signature.
#ifndef PLATFORM_EFI_ACPI_H
#define PLATFORM_EFI_ACPI_H

#include "support/SupportDefs.h"

struct acpi_rsdp {
    char signature[8];
    uint8 checksum;
    char oem_id[6];
    uint8 revision;
    uint32 rsdt_address;
    // From revision 2 on.
    uint32 length;
    uint64 xsdt_address;
    uint8 extended_checksum;
    uint8 reserved[3];
} B_PACKED;

static_assert(sizeof(acpi_rsdp) == 36);
static_assert(offsetof(acpi_rsdp, revision) == 15);
static_assert(offsetof(acpi_rsdp, rsdt_address) == 16);
static_assert(offsetof(acpi_rsdp, xsdt_address) == 24);

// The header every system description table starts with.
struct acpi_descriptor_header {
    char signature[4];
    uint32 length;
    uint8 revision;
    uint8 checksum;
    char oem_id[6];
    char oem_table_id[8];
    uint32 oem_revision;
    uint32 creator_id;
    uint32 creator_revision;
} B_PACKED;

static_assert(sizeof(acpi_descriptor_header) == 36);

#define ACPI_RSDP_SIGNATURE "RSD PTR "
#define ACPI_RSDT_SIGNATURE "RSDT"
#define ACPI_XSDT_SIGNATURE "XSDT"
#define ACPI_MADT_SIGNATURE "APIC"
#define ACPI_HPET_SIGNATURE "HPET"

void acpi_init();
// The first table with the 4-character signature, or null.
acpi_descriptor_header* acpi_find_table(const char* signature);

#endif

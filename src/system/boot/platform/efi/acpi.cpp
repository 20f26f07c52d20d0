// Finds the root system description table (32-bit entries) or the extended
// one (64-bit entries) through the ACPI 2.0 entry of the configuration table.
#include "platform/efi/acpi.h"

#include <string.h>

#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "platform/efi/efi_platform.h"

namespace
{

// Locates the ACPI root table once and then serves signature lookups from it. acpi_init walks the
// firmware's configuration table and hands each ACPI 2.0 entry to acpi_check_rsdt until one
// passes; that check stores the chosen table and its entry width in the file's static state.
// acpi_find_table reads this state, so it returns null until acpi_init has succeeded. Tables are
// read in place through their physical addresses, which therefore have to be mapped one to one.
const efi_guid kAcpi20TableGuid = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};

// The root table acpi_init found, with what its entries are.
struct acpi_state {
    acpi_descriptor_header* rsdt = nullptr;
    bool usesXsdt = false;
    // Unknown (-1) until the first lookup.
    int32 numEntries = -1;
};

BootState<acpi_state> sAcpi;

// The sum wraps at 8 bits. ACPI picks the checksum byte so that a whole structure adds up to 0
// modulo 256: bytes 0xf0 and 0x10 give 0x100, which is 0 here.
uint8 byte_sum(const void* data, size_t size)
{
    const uint8* bytes = (const uint8*)data;
    uint8 sum = 0;
    for (size_t i = 0; i < size; i++)
        sum += bytes[i];
    return sum;
}

acpi_descriptor_header* extended_table(const acpi_rsdp* rsdp)
{
    acpi_descriptor_header* xsdt = (acpi_descriptor_header*)(addr_t)rsdp->xsdt_address;
    if (xsdt == nullptr || memcmp(xsdt->signature, ACPI_XSDT_SIGNATURE, 4) != 0) {
        dprintf("acpi: invalid extended system description table\n");
        return nullptr;
    }
    return xsdt;
}

acpi_descriptor_header* root_table(const acpi_rsdp* rsdp)
{
    dprintf("acpi: rsdp points to rsdt at 0x%x\n", rsdp->rsdt_address);
    acpi_descriptor_header* rsdt = (acpi_descriptor_header*)(addr_t)rsdp->rsdt_address;
    if (rsdt == nullptr) {
        dprintf("acpi: couldn't map rsdt header\n");
        return nullptr;
    }
    if (memcmp(rsdt->signature, ACPI_RSDT_SIGNATURE, 4) != 0) {
        dprintf("acpi: invalid root system description table\n");
        return nullptr;
    }
    return rsdt;
}

bool acpi_check_rsdt(acpi_rsdp* rsdp)
{
    if (memcmp(rsdp->signature, ACPI_RSDP_SIGNATURE, 8) == 0)
        dprintf("acpi_init: found ACPI RSDP signature at %p\n", rsdp);

    if (byte_sum(rsdp, 20) != 0) {
        dprintf("acpi: rsdp failed basic checksum\n");
        return false;
    }
    if (rsdp->revision != 0 && byte_sum(rsdp, sizeof(acpi_rsdp)) != 0) {
        dprintf("acpi: rsdp failed extended checksum\n");
        return false;
    }

    dprintf("acpi: found rsdp at %p oem id: %.6s, rev %d\n", rsdp, rsdp->oem_id, rsdp->revision);

    acpi_descriptor_header* table = nullptr;
    bool usesXsdt = false;
    if (rsdp->revision != 0) {
        table = extended_table(rsdp);
        usesXsdt = table != nullptr;
    }
    if (table == nullptr)
        table = root_table(rsdp);
    if (table == nullptr)
        return false;

    if (byte_sum(table, table->length) != 0) {
        dprintf("acpi: rsdt failed checksum validation\n");
        return false;
    }

    dprintf("acpi: found valid %s at %p\n", usesXsdt ? ACPI_XSDT_SIGNATURE : ACPI_RSDT_SIGNATURE,
            table);
    sAcpi->rsdt = table;
    sAcpi->usesXsdt = usesXsdt;
    gKernelArgs.acpi_root = (addr_t)rsdp;
    return true;
}

} // namespace

void acpi_init()
{
    for (efi_uintn i = 0; i < kSystemTable->NumberOfTableEntries; i++) {
        efi_configuration_table& entry = kSystemTable->ConfigurationTable[i];
        if (!(entry.VendorGuid == kAcpi20TableGuid) || entry.VendorTable == nullptr)
            continue;
        if (acpi_check_rsdt((acpi_rsdp*)entry.VendorTable))
            return;
    }
}

acpi_descriptor_header* acpi_find_table(const char* signature)
{
    if (sAcpi->rsdt == nullptr)
        return nullptr;

    if (sAcpi->numEntries == -1) {
        int64 entrySize = sAcpi->usesXsdt ? 8 : 4;
        sAcpi->numEntries =
            (int32)(((int64)sAcpi->rsdt->length - (int64)sizeof(acpi_descriptor_header)) /
                    entrySize);
    }
    if (sAcpi->numEntries <= 0) {
        dprintf("acpi: root system description table is empty\n");
        return nullptr;
    }

    dprintf("acpi: searching %d entries for table '%.4s'\n", sAcpi->numEntries, signature);
    const uint8* entries = (const uint8*)(sAcpi->rsdt + 1);
    for (int32 i = 0; i < sAcpi->numEntries; i++) {
        uint64 address;
        if (sAcpi->usesXsdt)
            memcpy(&address, entries + i * 8, 8);
        else {
            uint32 address32;
            memcpy(&address32, entries + i * 4, 4);
            address = address32;
        }
        acpi_descriptor_header* table = (acpi_descriptor_header*)(addr_t)address;
        if (table == nullptr)
            continue;
        if (memcmp(table->signature, signature, 4) == 0) {
            dprintf("acpi: Found '%.4s' @ %p\n", signature, table);
            return table;
        }
        dprintf("acpi: Looking for '%.4s'. Skipping '%.4s'\n", signature, table->signature);
    }
    return nullptr;
}

/*
 * Builds the ACPI tables from the bottom up, because each level holds the addresses of the one
 * below: first the MADT and HPET, then the RSDT and XSDT that list them, and last the root
 * pointer, which is entered in the firmware's configuration table. The body functions lay out the
 * contents as little-endian bytes, and make_acpi_table() puts a common header in front of them in
 * newly allocated pages. A checksum is computed only after the bytes it covers are in place.
 */
#include "firmware/AcpiTables.h"

#include <cstring>
#include <stdexcept>

#include "firmware/Firmware.h"

namespace sim
{

namespace
{

const efi_guid kAcpi20TableGuid = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
const size_t kHeaderSize = 36;

// Takes whole pages: 36 bytes use one page, 4097 use two. The requested bytes are cleared because
// firmware pages come with stale content, and fields that are never written must read as 0.
uint8_t* allocate(Firmware& firmware, size_t size)
{
    efi_physical_address address;
    if (firmware.Memory().AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory,
                                        (size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE,
                                        &address) != EFI_SUCCESS)
        throw std::runtime_error("sim: no memory for the ACPI tables");
    uint8_t* table = (uint8_t*)(uintptr_t)address;
    memset(table, 0, size);
    return table;
}

// The total wraps at 256, which is the arithmetic ACPI checksums use.
uint8_t sum(const uint8_t* data, size_t size)
{
    uint8_t total = 0;
    for (size_t i = 0; i < size; i++)
        total += data[i];
    return total;
}

// Lowest byte first: 0x8086a201 is stored as 01 a2 86 80.
void put32(std::vector<uint8_t>& body, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        body.push_back((uint8_t)(value >> (8 * i)));
}

void put64(std::vector<uint8_t>& body, uint64_t value)
{
    put32(body, (uint32_t)value);
    put32(body, (uint32_t)(value >> 32));
}

std::vector<uint8_t> madt_body(const PcOptions& options)
{
    std::vector<uint8_t> body;
    put32(body, options.local_apic_address);
    // Dual 8259 pair present.
    put32(body, 1);
    uint8_t uid = 0;
    for (const ProcessorEntry& processor : options.processors) {
        // A local APIC entry: type 0 and a length of 8, which counts these 4 bytes and the 4 flag
        // bytes that follow. Bit 0 of the flags means enabled.
        body.insert(body.end(), {0, 8, uid++, processor.apic_id});
        put32(body, processor.enabled ? 1 : 0);
    }
    uint32_t interruptBase = 0;
    uint8_t id = 0;
    for (uint32_t address : options.io_apics) {
        body.insert(body.end(), {1, 12, id++, 0});
        put32(body, address);
        put32(body, interruptBase);
        // Each I/O APIC gets 24 interrupts, so the second starts at 24 and the third at 48.
        interruptBase += 24;
    }
    return body;
}

std::vector<uint8_t> hpet_body(const PcOptions& options)
{
    std::vector<uint8_t> body;
    // Event timer block id, then the base address in a generic address
    // structure (system memory, 64 bits wide).
    put32(body, 0x8086a201);
    body.insert(body.end(), {0, 64, 0, 0});
    put64(body, options.hpet_address);
    // Timer number 0, a minimum tick of 0x0080 = 128 with its low byte first, and no page
    // protection.
    body.insert(body.end(), {0, 0x80, 0x00, 0});
    return body;
}

} // namespace

void fix_acpi_checksum(uint8_t* table)
{
    uint32_t length;
    memcpy(&length, table + 4, 4);
    // The old checksum must not count in its own sum. If the other bytes add up to 0xf0, the new
    // one is 0x10. The length comes from the header, so that has to be filled in before.
    table[9] = 0;
    table[9] = (uint8_t)(0 - sum(table, length));
}

uint8_t* make_acpi_table(Firmware& firmware, const char* signature,
                         const std::vector<uint8_t>& body)
{
    uint32_t length = (uint32_t)(kHeaderSize + body.size());
    uint8_t* table = allocate(firmware, length);
    memcpy(table, signature, 4);
    memcpy(table + 4, &length, 4);
    table[8] = 1;
    memcpy(table + 10, "ORVIA ", 6);
    memcpy(table + 16, "SIMPC   ", 8);
    table[24] = 1;
    memcpy(table + 28, "ORVI", 4);
    table[32] = 1;
    if (!body.empty())
        memcpy(table + kHeaderSize, body.data(), body.size());
    fix_acpi_checksum(table);
    return table;
}

AcpiTables install_acpi_tables(Firmware& firmware, const PcOptions& options)
{
    AcpiTables tables;
    // Without ACPI all pointers stay null and nothing is entered in the configuration table.
    if (!options.acpi)
        return tables;

    std::vector<uint8_t*> entries;
    if (options.madt) {
        tables.madt = make_acpi_table(firmware, "APIC", madt_body(options));
        entries.push_back(tables.madt);
    }
    if (options.hpet) {
        tables.hpet = make_acpi_table(firmware, "HPET", hpet_body(options));
        entries.push_back(tables.hpet);
    }

    std::vector<uint8_t> rsdtBody;
    std::vector<uint8_t> xsdtBody;
    for (uint8_t* entry : entries) {
        // RSDT entries have only 32 bits; the arena ends below 4 GiB, so no address bits are lost.
        put32(rsdtBody, (uint32_t)(uintptr_t)entry);
        put64(xsdtBody, (uintptr_t)entry);
    }
    tables.rsdt = make_acpi_table(firmware, "RSDT", rsdtBody);
    if (options.rsdp_revision != 0)
        tables.xsdt = make_acpi_table(firmware, "XSDT", xsdtBody);

    uint8_t* rsdp = allocate(firmware, 36);
    memcpy(rsdp, "RSD PTR ", 8);
    memcpy(rsdp + 9, "ORVIA ", 6);
    rsdp[15] = options.rsdp_revision;
    uint32_t rsdt = (uint32_t)(uintptr_t)tables.rsdt;
    memcpy(rsdp + 16, &rsdt, 4);
    // The first checksum covers just the 20 bytes of the ACPI 1.0 structure. The extended one
    // below covers all 36, this byte included, and so must be computed after it.
    rsdp[8] = (uint8_t)(0 - sum(rsdp, 20));
    if (options.rsdp_revision != 0) {
        uint32_t length = 36;
        uint64_t xsdt = (uintptr_t)tables.xsdt;
        memcpy(rsdp + 20, &length, 4);
        memcpy(rsdp + 24, &xsdt, 8);
        rsdp[32] = (uint8_t)(0 - sum(rsdp, 36));
    }
    tables.rsdp = rsdp;
    firmware.InstallConfigurationTable(&kAcpi20TableGuid, rsdp);
    return tables;
}

} // namespace sim

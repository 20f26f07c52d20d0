// The ACPI tables of the simulated PC, in its memory and entered in the
// configuration table under the ACPI 2.0 GUID: the root pointer, the root
// and extended system description tables, the interrupt-controller table
// (MADT) and the event-timer table (HPET), as PcOptions describes them.
#ifndef FIRMWARE_ACPI_TABLES_H
#define FIRMWARE_ACPI_TABLES_H

#include <cstdint>
#include <vector>

#include "firmware/PcOptions.h"

namespace sim
{

class Firmware;

struct AcpiTables {
    uint8_t* rsdp = nullptr;
    uint8_t* rsdt = nullptr;
    uint8_t* xsdt = nullptr;
    uint8_t* madt = nullptr;
    uint8_t* hpet = nullptr;
};

AcpiTables install_acpi_tables(Firmware& firmware, const PcOptions& options);

// A table with a valid header: signature, length (the header plus body) and
// checksum; placed in the machine's memory.
uint8_t* make_acpi_table(Firmware& firmware, const char* signature,
                         const std::vector<uint8_t>& body);
// Sets the checksum byte so that the table's bytes sum to 0 again.
void fix_acpi_checksum(uint8_t* table);

} // namespace sim

#endif

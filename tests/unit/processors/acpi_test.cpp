/*
 * Checks how the loader finds its ACPI tables: acpi_init validates the root pointer (RSDP), picks
 * the XSDT or the RSDT, and records the result in gKernelArgs.acpi_root; acpi_find_table then
 * searches the chosen table by signature. The simulated firmware builds valid tables, and a case
 * may damage them between building the machine and calling acpi_init. The log is checked along
 * with the results, since several different faults all end in a null table. gKernelArgs is shared
 * by all tests, so cases that read acpi_root clear it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ProcessorTestSupport.h"
#include "firmware/Machine.h"
#include "platform/efi/acpi.h"

namespace
{

// One way the tables can look and what should come of it. An empty spoil leaves them valid, and a
// null root means that acpi_init must accept neither table.
struct RootCase {
    const char* name;
    uint8_t revision;
    // Spoils the machine's tables before acpi_init.
    std::function<void(sim::AcpiTables&)> spoil;
    // The table in use ("RSDT", "XSDT") or none.
    const char* root;
    // Pieces of text that must all appear in the log, in any order.
    std::vector<std::string> messages;
};

class AcpiRoot : public testing::TestWithParam<RootCase>
{
};

// Makes both RSDP checksums valid again after a change. Byte 8 makes the first 20 bytes add up to
// 0 modulo 256, and byte 32 does the same for all 36. Byte 8 has to be done first, because it is
// part of the longer sum as well.
void set_rsdp_checksums(uint8_t* rsdp)
{
    // Zeroed before adding, or the old checksum would count towards the new one.
    rsdp[8] = 0;
    uint8_t sum = 0;
    for (int i = 0; i < 20; i++)
        sum += rsdp[i];
    // The 8-bit negative: a sum of 0x30 gives 0xd0, and together they wrap to 0.
    rsdp[8] = (uint8_t)-sum;
    rsdp[32] = 0;
    sum = 0;
    for (int i = 0; i < 36; i++)
        sum += rsdp[i];
    rsdp[32] = (uint8_t)-sum;
}

} // namespace

TEST_P(AcpiRoot, ChecksTheRootPointerAndItsTable)
{
    const RootCase& test = GetParam();
    sim::MachineOptions options;
    // Set before the machine is built, because its constructor lays out the tables.
    options.pc.rsdp_revision = test.revision;
    sim::Machine machine(options);
    clear_kernel_args();
    if (test.spoil)
        test.spoil(machine.Acpi());

    acpi_init();

    std::string log = test::loader_log();
    for (const std::string& message : test.messages)
        EXPECT_NE(log.find(message), std::string::npos) << message << "\nin:\n" << log;
    // Looked up in the failing cases too, where a missing root must give null.
    acpi_descriptor_header* madt = acpi_find_table("APIC");
    if (test.root == nullptr) {
        // A refused root must leave the cleared value alone.
        EXPECT_EQ((uint64_t)gKernelArgs.acpi_root, 0u);
        EXPECT_EQ(madt, nullptr);
        EXPECT_EQ(log.find("acpi: found valid"), std::string::npos);
        return;
    }
    // The kernel is handed the root pointer structure itself, not the RSDT or XSDT it leads to.
    EXPECT_EQ((uint64_t)gKernelArgs.acpi_root, (uint64_t)(uintptr_t)machine.Acpi().rsdp);
    EXPECT_NE(log.find(std::string("acpi: found valid ") + test.root), std::string::npos) << log;
    // The MADT carries the signature "APIC". Finding the machine's own copy shows that the chosen
    // root table can really be searched.
    EXPECT_EQ((uint8_t*)madt, machine.Acpi().madt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcpiRoot,
    testing::Values(RootCase{"RevisionTwoUsesTheExtendedTable",
                             2,
                             nullptr,
                             "XSDT",
                             {"acpi_init: found ACPI RSDP signature at ", "oem id: ORVIA , rev 2"}},
                    RootCase{"RevisionZeroUsesTheRootTable",
                             0,
                             nullptr,
                             "RSDT",
                             {"acpi: rsdp points to rsdt at 0x", "rev 0"}},
                    RootCase{"BadBasicChecksumSkipsThePointer",
                             2,
                             [](sim::AcpiTables& tables) { tables.rsdp[8]++; },
                             nullptr,
                             {"acpi: rsdp failed basic checksum\n"}},
                    RootCase{"BadExtendedChecksumSkipsThePointer",
                             2,
                             [](sim::AcpiTables& tables) { tables.rsdp[32]++; },
                             nullptr,
                             {"acpi: rsdp failed extended checksum\n"}},
                    RootCase{"ExtendedTableWithAWrongSignatureFallsBackToTheRootTable",
                             2,
                             [](sim::AcpiTables& tables) {
                                 // The signature is wrong but the checksum is put right again, so
                                 // the signature alone decides the outcome.
                                 memcpy(tables.xsdt, "XSDX", 4);
                                 sim::fix_acpi_checksum(tables.xsdt);
                             },
                             "RSDT",
                             {"acpi: invalid extended system description table\n",
                              "acpi: rsdp points to rsdt at 0x"}},
                    RootCase{"NullExtendedTableFallsBackToTheRootTable",
                             2,
                             [](sim::AcpiTables& tables) {
                                 // Bytes 24 to 31 of the RSDP hold the 64-bit address of the XSDT.
                                 memset(tables.rsdp + 24, 0, 8);
                                 // Without new checksums the pointer itself would be refused and
                                 // the fallback never reached.
                                 set_rsdp_checksums(tables.rsdp);
                             },
                             "RSDT",
                             {"acpi: invalid extended system description table\n"}},
                    // Only a wrong signature falls back: a damaged table is refused.
                    RootCase{"ExtendedTableWithABadChecksumIsRefused",
                             2,
                             [](sim::AcpiTables& tables) { tables.xsdt[9]++; },
                             nullptr,
                             {"acpi: rsdt failed checksum validation\n"}},
                    RootCase{"RootTableWithABadChecksumIsRefused",
                             0,
                             [](sim::AcpiTables& tables) { tables.rsdt[9]++; },
                             nullptr,
                             {"acpi: rsdt failed checksum validation\n"}},
                    RootCase{"RootTableWithAWrongSignatureIsRefused",
                             0,
                             [](sim::AcpiTables& tables) {
                                 // At revision 0 the RSDT is the only choice, so a wrong signature
                                 // here leaves nothing to fall back to.
                                 memcpy(tables.rsdt, "RSDX", 4);
                                 sim::fix_acpi_checksum(tables.rsdt);
                             },
                             nullptr,
                             {"acpi: invalid root system description table\n"}},
                    RootCase{"NullRootTable",
                             0,
                             [](sim::AcpiTables& tables) {
                                 // Bytes 16 to 19 hold the 32-bit address of the RSDT. They lie in
                                 // the first 20 bytes, so the basic checksum changes too.
                                 memset(tables.rsdp + 16, 0, 4);
                                 set_rsdp_checksums(tables.rsdp);
                             },
                             nullptr,
                             {"acpi: couldn't map rsdt header\n"}}),
    [](const testing::TestParamInfo<RootCase>& info) { return info.param.name; });

TEST(AcpiFindTable, AnAbsentSignatureSkipsEveryEntryAndGivesNull)
{
    sim::Machine machine;
    acpi_init();

    EXPECT_EQ(acpi_find_table("FACP"), nullptr);
    std::string log = test::loader_log();
    // The two entries are the MADT and the HPET table, which the machine has by default.
    EXPECT_NE(log.find("acpi: searching 2 entries for table 'FACP'\n"), std::string::npos) << log;
    // One line for each entry shows that the search ran to the end of the table.
    EXPECT_EQ(count_of(log, "acpi: Looking for 'FACP'. Skipping '"), 2u);
    EXPECT_NE(log.find("Skipping 'APIC'\n"), std::string::npos);
    EXPECT_NE(log.find("Skipping 'HPET'\n"), std::string::npos);

    // A failed search does not spoil the next one.
    EXPECT_EQ((uint8_t*)acpi_find_table("HPET"), machine.Acpi().hpet);
    EXPECT_NE(test::loader_log().find("acpi: Found 'HPET' @ "), std::string::npos);
}

TEST(AcpiFindTable, EmptyRootTableFindsNothing)
{
    sim::MachineOptions options;
    // Without these two the root table is still valid but has no entries, which is a different
    // case from having no root at all.
    options.pc.madt = false;
    options.pc.hpet = false;
    sim::Machine machine(options);
    acpi_init();

    EXPECT_EQ(acpi_find_table("APIC"), nullptr);
    EXPECT_NE(test::loader_log().find("acpi: root system description table is empty\n"),
              std::string::npos);
}

TEST(AcpiInit, WithoutTablesNothingIsFound)
{
    sim::MachineOptions options;
    options.pc.acpi = false;
    sim::Machine machine(options);
    // A root left over from an earlier test would otherwise still be there and fail the zero
    // check.
    clear_kernel_args();
    acpi_init();
    EXPECT_EQ((uint64_t)gKernelArgs.acpi_root, 0u);
    // With no root table the search gives null instead of following a pointer.
    EXPECT_EQ(acpi_find_table("APIC"), nullptr);
}

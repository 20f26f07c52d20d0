// The image's self-relocation over a synthetic image: a dynamic section, a
// relocation table and the words it patches, all at offsets from the base.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform/efi/relocate.h"

namespace
{

// Image layout in 64-bit words: [0, 16) dynamic section, [16, 64) relocation
// table, [64, 72) the data words.
const size_t kDynamicWord = 0;
const size_t kTableWord = 16;
const size_t kDataWord = 64;

struct SyntheticImage {
    alignas(8) uint64_t words[72] = {};

    addr_t Base() const { return (addr_t)words; }
    const elf64_dyn* Dynamic() const { return (const elf64_dyn*)&words[kDynamicWord]; }

    void SetDynamic(const std::vector<elf64_dyn>& entries)
    {
        // The last entry stays DT_NULL from the zeroed words.
        ASSERT_LT(entries.size(), 8u);
        for (size_t i = 0; i < entries.size(); i++)
            memcpy(&words[kDynamicWord + 2 * i], &entries[i], sizeof(elf64_dyn));
    }

    void AddRelocation(size_t index, size_t entrySize, uint64_t type, size_t dataIndex)
    {
        elf64_rela relocation = {(kDataWord + dataIndex) * 8, (7ULL << 32) | type, 0};
        memcpy((uint8_t*)&words[kTableWord] + index * entrySize, &relocation, sizeof(relocation));
    }
};

} // namespace

TEST(Relocate, AddsTheLoadAddressForRelativeEntriesOnly)
{
    // Entries of 32 bytes: the walk must step by the stated entry size.
    const size_t entrySize = 32;
    SyntheticImage image;
    image.SetDynamic(
        {{DT_RELA, kTableWord * 8}, {DT_RELASZ, 3 * entrySize}, {DT_RELAENT, entrySize}});
    image.AddRelocation(0, entrySize, R_X86_64_RELATIVE, 0);
    image.AddRelocation(1, entrySize, 1 /* 64-bit absolute */, 1);
    image.AddRelocation(2, entrySize, R_X86_64_RELATIVE, 2);
    for (int i = 0; i < 4; i++)
        image.words[kDataWord + i] = 0x1000 + i;

    EXPECT_EQ(efi_relocate(image.Base(), image.Dynamic()), EFI_SUCCESS);
    EXPECT_EQ(image.words[kDataWord + 0], image.Base() + 0x1000);
    EXPECT_EQ(image.words[kDataWord + 1], 0x1001u) << "other types are skipped";
    EXPECT_EQ(image.words[kDataWord + 2], image.Base() + 0x1002);
    EXPECT_EQ(image.words[kDataWord + 3], 0x1003u) << "past the table size";
}

TEST(Relocate, PartialOrMissingTables)
{
    struct Case {
        const char* what;
        std::vector<elf64_dyn> dynamic;
        efi_status status;
    } cases[] = {
        {"no relocation tags", {{DT_RELASZ, 24}}, EFI_SUCCESS},
        {"empty dynamic section", {}, EFI_SUCCESS},
        {"table without entry size", {{DT_RELA, kTableWord * 8}, {DT_RELASZ, 24}}, EFI_LOAD_ERROR},
        {"entry size without table", {{DT_RELASZ, 24}, {DT_RELAENT, 24}}, EFI_LOAD_ERROR},
        // An entry size of 0 would never get through the table.
        {"zero entry size",
         {{DT_RELA, kTableWord * 8}, {DT_RELASZ, 24}, {DT_RELAENT, 0}},
         EFI_LOAD_ERROR},
    };
    for (const Case& test : cases) {
        SyntheticImage image;
        image.SetDynamic(test.dynamic);
        image.AddRelocation(0, sizeof(elf64_rela), R_X86_64_RELATIVE, 0);
        image.words[kDataWord] = 0x1000;

        EXPECT_EQ(efi_relocate(image.Base(), image.Dynamic()), test.status) << test.what;
        EXPECT_EQ(image.words[kDataWord], 0x1000u) << test.what << ": nothing may be patched";
    }
}

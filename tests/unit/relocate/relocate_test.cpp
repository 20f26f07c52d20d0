// The image's self-relocation over a synthetic image: a dynamic section, a
// relocation table and the words it patches, all at offsets from the base.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform/efi/relocate.h"

namespace
{

// Image layout in 64-bit words: [0, 16) dynamic section, [16, 48) relocation
// table, [48, 64) packed table, [64, 200) the data words, more than one
// bitmap of the packed table covers.
const size_t kDynamicWord = 0;
const size_t kTableWord = 16;
const size_t kPackedWord = 48;
const size_t kDataWord = 64;
const size_t kDataWords = 136;

struct SyntheticImage {
    alignas(8) uint64_t words[kDataWord + kDataWords] = {};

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

    // An even packed entry: the offset of a data word.
    static uint64_t PackedOffset(size_t dataIndex) { return (kDataWord + dataIndex) * 8; }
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

TEST(Relocate, PackedEntriesBesideRecords)
{
    SyntheticImage image;
    // Word 0; a bitmap for words 2 and 63 of the 63 after it (bits 2 and
    // 63); the next bitmap starts at word 64 (bit 1); then word 100.
    const uint64_t packed[] = {SyntheticImage::PackedOffset(0), 1 | (1ULL << 2) | (1ULL << 63),
                               1 | (1ULL << 1), SyntheticImage::PackedOffset(100)};
    memcpy(&image.words[kPackedWord], packed, sizeof(packed));
    image.AddRelocation(0, sizeof(elf64_rela), R_X86_64_RELATIVE, 120);
    image.SetDynamic({{DT_RELA, kTableWord * 8},
                      {DT_RELASZ, sizeof(elf64_rela)},
                      {DT_RELAENT, sizeof(elf64_rela)},
                      {DT_RELR, kPackedWord * 8},
                      {DT_RELRSZ, sizeof(packed)},
                      {DT_RELRENT, 8}});
    for (size_t i = 0; i < kDataWords; i++)
        image.words[kDataWord + i] = 0x1000 + i;

    EXPECT_EQ(efi_relocate(image.Base(), image.Dynamic()), EFI_SUCCESS);
    const size_t relocated[] = {0, 2, 63, 64, 100, 120};
    for (size_t i = 0; i < kDataWords; i++) {
        bool expected = false;
        for (size_t word : relocated)
            expected |= word == i;
        EXPECT_EQ(image.words[kDataWord + i], (expected ? image.Base() : 0) + 0x1000 + i)
            << "data word " << i;
    }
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
        {"packed table without entry size",
         {{DT_RELR, kPackedWord * 8}, {DT_RELRSZ, 8}},
         EFI_LOAD_ERROR},
        {"packed entries that are not words",
         {{DT_RELR, kPackedWord * 8}, {DT_RELRSZ, 8}, {DT_RELRENT, 16}},
         EFI_LOAD_ERROR},
        // Checked before the whole table is applied.
        {"whole records beside a partial packed table",
         {{DT_RELA, kTableWord * 8},
          {DT_RELASZ, 24},
          {DT_RELAENT, 24},
          {DT_RELRSZ, 8},
          {DT_RELRENT, 8}},
         EFI_LOAD_ERROR},
        {"packed table starting with a bitmap",
         {{DT_RELR, (kPackedWord + 1) * 8}, {DT_RELRSZ, 8}, {DT_RELRENT, 8}},
         EFI_LOAD_ERROR},
        {"whole records beside a packed table starting with a bitmap",
         {{DT_RELA, kTableWord * 8},
          {DT_RELASZ, 24},
          {DT_RELAENT, 24},
          {DT_RELR, (kPackedWord + 1) * 8},
          {DT_RELRSZ, 8},
          {DT_RELRENT, 8}},
         EFI_LOAD_ERROR},
    };
    for (const Case& test : cases) {
        SyntheticImage image;
        image.SetDynamic(test.dynamic);
        image.AddRelocation(0, sizeof(elf64_rela), R_X86_64_RELATIVE, 0);
        image.words[kPackedWord] = SyntheticImage::PackedOffset(0);
        image.words[kPackedWord + 1] = 1 | (1ULL << 1);
        image.words[kDataWord] = 0x1000;

        EXPECT_EQ(efi_relocate(image.Base(), image.Dynamic()), test.status) << test.what;
        EXPECT_EQ(image.words[kDataWord], 0x1000u) << test.what << ": nothing may be patched";
    }
}

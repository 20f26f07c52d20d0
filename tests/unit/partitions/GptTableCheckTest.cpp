// The checks of GUID table headers and entry arrays over bytes, with every
// refusal reached by one changed field.
#include <gtest/gtest.h>

#include <functional>
#include <string.h>

#include "partitioning/crc32.h"
#include "partitioning/efi_gpt/TableCheck.h"

namespace
{

// A 20 MiB disk as sgdisk lays it out.
const uint64 kLastBlock = 40959;

gpt_table_header primary_header()
{
    gpt_table_header header = {};
    memcpy(header.signature, EFI_PARTITION_SIGNATURE, 8);
    header.revision = 0x10000;
    header.header_size = 92;
    header.absolute_block = 1;
    header.alternate_block = kLastBlock;
    header.first_usable_block = 34;
    header.last_usable_block = kLastBlock - 33;
    header.entries_block = 2;
    header.entry_count = 128;
    header.entry_size = 128;
    return header;
}

void seal(gpt_table_header& header)
{
    header.header_crc = 0;
    header.header_crc = crc32((const uint8*)&header, sizeof(header));
}

const char* refusal(const gpt_table_header& header, uint64 block = 1)
{
    return gpt_header_refusal(&header, sizeof(header), block, kLastBlock, 512);
}

TEST(GptTableCheckTest, HeaderFieldsAreChecked)
{
    struct {
        const char* what;
        std::function<void(gpt_table_header&)> change;
        const char* refusal;
    } cases[] = {
        {"as sgdisk writes it", [](gpt_table_header&) {}, nullptr},
        {"entries of 256 bytes",
         [](gpt_table_header& h) { h.entry_size = 256, h.entry_count = 64; }, nullptr},
        {"no entries", [](gpt_table_header& h) { h.entry_count = 0; }, nullptr},
        {"signature", [](gpt_table_header& h) { h.signature[0] = 'F'; }, "no signature"},
        {"another block's header", [](gpt_table_header& h) { h.absolute_block = 2; },
         "not the header of its block"},
        {"last usable before first",
         [](gpt_table_header& h) { h.last_usable_block = h.first_usable_block - 1; },
         "last usable block before the first"},
        {"entry size 129", [](gpt_table_header& h) { h.entry_size = 129; },
         "entry size not 128 x 2^n"},
        {"entry size 130", [](gpt_table_header& h) { h.entry_size = 130; },
         "entry size not 128 x 2^n"},
        {"entry size 132", [](gpt_table_header& h) { h.entry_size = 132; },
         "entry size not 128 x 2^n"},
        {"entry size 136", [](gpt_table_header& h) { h.entry_size = 136; },
         "entry size not 128 x 2^n"},
        {"entry size 640", [](gpt_table_header& h) { h.entry_size = 640; },
         "entry size not 128 x 2^n"},
        {"entry size 64", [](gpt_table_header& h) { h.entry_size = 64; },
         "entry size not 128 x 2^n"},
        {"entry size 0", [](gpt_table_header& h) { h.entry_size = 0; }, "entry size not 128 x 2^n"},
        {"8 MiB of entries", [](gpt_table_header& h) { h.entry_count = 65536; },
         "entry array too large"},
        {"the largest product",
         [](gpt_table_header& h) { h.entry_count = 0xffffffff, h.entry_size = 0x80000000; },
         "entry array too large"},
        {"entries far beyond the disk",
         [](gpt_table_header& h) { h.entries_block = 70369817919490; },
         "entry array beyond the disk"},
        {"entries running past the last block",
         [](gpt_table_header& h) { h.entries_block = kLastBlock - 30; },
         "entry array beyond the disk"},
        {"entries at the last block of the disk",
         [](gpt_table_header& h) { h.entries_block = kLastBlock, h.entry_count = 4; }, nullptr},
        {"entries ending in the first usable block",
         [](gpt_table_header& h) { h.entries_block = 3; }, "entry array inside the usable blocks"},
        {"entries in the middle of the usable blocks",
         [](gpt_table_header& h) { h.entries_block = 1000; },
         "entry array inside the usable blocks"},
        {"entries after the last usable block",
         [](gpt_table_header& h) { h.entries_block = h.last_usable_block + 1; }, nullptr},
    };
    for (auto& c : cases) {
        gpt_table_header header = primary_header();
        c.change(header);
        seal(header);
        EXPECT_STREQ(refusal(header), c.refusal) << c.what;
    }
}

TEST(GptTableCheckTest, CrcSizeAndBlockOfTheBytes)
{
    gpt_table_header header = primary_header();
    seal(header);
    EXPECT_STREQ(gpt_header_refusal(&header, sizeof(header) - 1, 1, kLastBlock, 512), "too short");
    EXPECT_STREQ(refusal(header, kLastBlock), "not the header of its block");
    header.entries_crc = 1;
    EXPECT_STREQ(refusal(header), "header CRC mismatch");

    // The backup as sgdisk writes it: its array right before it.
    gpt_table_header backup = primary_header();
    backup.absolute_block = kLastBlock;
    backup.alternate_block = 1;
    backup.entries_block = kLastBlock - 32;
    seal(backup);
    EXPECT_STREQ(refusal(backup, kLastBlock), nullptr);
}

TEST(GptTableCheckTest, EntriesMatchTheirSizeAndCrc)
{
    gpt_table_header header = primary_header();
    header.entry_count = 4;
    uint8 entries[4 * 128];
    for (size_t i = 0; i < sizeof(entries); i++)
        entries[i] = i;
    header.entries_crc = crc32(entries, sizeof(entries));
    EXPECT_TRUE(gpt_entries_match(header, entries, sizeof(entries)));
    EXPECT_FALSE(gpt_entries_match(header, entries, sizeof(entries) - 128));
    entries[300] ^= 1;
    EXPECT_FALSE(gpt_entries_match(header, entries, sizeof(entries)));
}

} // namespace

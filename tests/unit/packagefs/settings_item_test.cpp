// The string hash and the table of blocked entries behind the package
// settings.
#include <gtest/gtest.h>

#include <string>

#include "loader/driver_settings.h"
#include "loader/file_systems/packagefs/PackageSettingsItem.h"
#include "support/StringHash.h"

using PackageFS::PackageSettingsItem;

namespace
{

// Each step shifts the hash by four bits and mixes in the next character: "ab" takes 0x61 to 0x610
// and then to 0x672. A char of 0xff is sign-extended, so alone it gives 0xffffffff and not 0xff.
TEST(StringHash, ShiftsAndTakesCharactersAsSignedBytes)
{
    // A length of SIZE_MAX means no limit; a length beyond the terminator, as in "a" with 5, still
    // stops at the terminator.
    struct Case {
        const char* text;
        size_t length;
        uint32 hash;
    } cases[] = {
        {"", SIZE_MAX, 0},
        {"a", SIZE_MAX, 0x61},
        {"ab", SIZE_MAX, 0x672},
        {"abc", 2, 0x672},
        {"a", 5, 0x61},
        {"\xff", SIZE_MAX, 0xffffffff},
        {"\xff"
         "a",
         SIZE_MAX, 0xffffff61},
        // The top nibble is folded back in before the shift.
        {"\x10\x01\x01\x01\x01\x01\x01\x01\x01", SIZE_MAX, 0x11111011},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hash_hash_string_part(c.text, c.length), c.hash) << c.text;
        if (c.length == SIZE_MAX)
            EXPECT_EQ(hash_hash_string(c.text), c.hash) << c.text;
    }
}

TEST(PackageSettingsItem, EntriesAreFoundByParentAndNameAcrossGrowth)
{
    // The doubled and trailing slashes of "a//b/" and the leading one of "/c" are dropped, and
    // "///", which names nothing, must not make Init() fail. Entries under "Other" are not taken
    // up.
    void* handle = parse_driver_settings_string(
        "Package orvia {\n EntryBlacklist {\n  a//b/\n  /c\n  ///\n }\n Other {\n  d\n }\n}\n");
    ASSERT_NE(handle, nullptr);
    PackageSettingsItem item;
    ASSERT_EQ(item.Init(get_driver_settings(handle)->parameters[0]), STATUS_OK);
    // The lookups below run without the parsed settings, so the item has to own its names.
    unload_driver_settings(handle);

    PackageSettingsItem::Entry* a = item.FindEntry(nullptr, "a");
    ASSERT_NE(a, nullptr);
    // "a" exists just as the parent of "b"; only the last component of a listed path is blocked.
    EXPECT_FALSE(a->IsBlocked());
    // The length of 1 cuts "bcd" to "b".
    PackageSettingsItem::Entry* b = item.FindEntry(a, "bcd", 1);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->IsBlocked());
    EXPECT_EQ(b->Parent(), a);
    // The parent is part of the key: "b" is known under "a" and not at the top.
    EXPECT_EQ(item.FindEntry(nullptr, "b"), nullptr);
    EXPECT_EQ(item.FindEntry(nullptr, "d"), nullptr);
    ASSERT_NE(item.FindEntry(nullptr, "c"), nullptr);
    EXPECT_TRUE(item.FindEntry(nullptr, "c")->IsBlocked());

    PackageSettingsItem::Entry* entry;
    EXPECT_EQ(item.AddEntry("", entry), STATUS_BAD_VALUE);
    // Many more entries than the first 8 buckets hold.
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(item.AddEntry(("a/" + std::to_string(i)).c_str(), entry), STATUS_OK);
    // Finding these under the old pointer shows that AddEntry() reused the existing "a" as their
    // parent.
    for (int i = 0; i < 300; i++) {
        entry = item.FindEntry(a, std::to_string(i).c_str());
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_STREQ(entry->Name(), std::to_string(i).c_str());
    }
    // Growth must keep entries at their addresses, because children and callers hold pointers to
    // them.
    EXPECT_EQ(item.FindEntry(a, "b"), b);
}

} // namespace

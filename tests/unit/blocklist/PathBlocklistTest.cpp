/*
 * Checks the two blocklist classes on their own, without a volume or a menu. BlockedPath is tested
 * for how it treats slashes, joins components and sizes its buffer; PathBlocklist for uniqueness,
 * order and removal, with walk() turning the linked entries into a vector that can be compared at
 * once.
 */
#include "loader/PathBlocklist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct SetToCase {
    const char* text;
    const char* path;
};

TEST(BlockedPath, SetToDropsOneTrailingSlash)
{
    const SetToCase cases[] = {
        {"", ""},
        {"/", ""},
        {"a/", "a"},
        {"a//", "a/"},
        {"add-ons/kernel/drivers", "add-ons/kernel/drivers"},
    };
    for (const SetToCase& c : cases) {
        BlockedPath path;
        // Old content comes first, so each case also shows that SetTo() replaces the path and, for
        // empty results, gives up the buffer.
        ASSERT_TRUE(path.SetTo("previous/content")) << c.text;
        ASSERT_TRUE(path.SetTo(c.text)) << c.text;
        EXPECT_STREQ(path.Path(), c.path) << c.text;
        EXPECT_EQ(path.Length(), strlen(c.path)) << c.text;
        if (*c.path == '\0')
            EXPECT_EQ(path.Capacity(), 0u) << c.text; // no buffer kept for the empty path
    }
}

struct AppendCase {
    const char* start;
    const char* component;
    const char* path;
};

TEST(BlockedPath, AppendAddsComponentsWithOneSeparator)
{
    // Only one trailing "/" goes: "c//" is stored as "c/". An empty component, or "/" alone, adds
    // no separator.
    const AppendCase cases[] = {
        {"a", "", "a"}, {"a", "/", "a"}, {"a", "b/", "a/b"},       {"a", "b", "a/b"},
        {"", "b", "b"}, {"", "/", ""},   {"a/b", "c//", "a/b/c/"},
    };
    for (const AppendCase& c : cases) {
        BlockedPath path;
        ASSERT_TRUE(path.SetTo(c.start));
        EXPECT_TRUE(path.Append(c.component)) << c.start << " + " << c.component;
        EXPECT_STREQ(path.Path(), c.path) << c.start << " + " << c.component;
        EXPECT_EQ(path.Length(), strlen(c.path));
    }
}

TEST(BlockedPath, BufferGrowsGeometricallyAndNeverShrinks)
{
    BlockedPath path;
    ASSERT_TRUE(path.SetTo("abcde"));
    // Five characters and the terminator need 6 bytes; the smallest buffer is 32.
    EXPECT_EQ(path.Capacity(), 32u);

    BlockedPath longPath;
    std::string forty(40, 'x');
    ASSERT_TRUE(longPath.SetTo(forty.c_str()));
    // A first buffer above that minimum has just the needed size, 40 + 1.
    EXPECT_EQ(longPath.Capacity(), 41u);

    // 5 + "/" + 29 = 35 characters no longer fit into 32 bytes.
    std::string component(29, 'y');
    ASSERT_TRUE(path.Append(component.c_str()));
    EXPECT_EQ(path.Length(), 35u);
    // With the terminator 36 bytes are needed, and doubling 32 gives 64.
    EXPECT_EQ(path.Capacity(), 64u);
    EXPECT_EQ(std::string(path.Path()), "abcde/" + component);

    ASSERT_TRUE(path.SetTo("short"));
    EXPECT_EQ(path.Capacity(), 64u);
    EXPECT_STREQ(path.Path(), "short");
}

std::vector<std::string> walk(const PathBlocklist& list)
{
    std::vector<std::string> paths;
    for (BlockedPath* entry = list.Head(); entry != nullptr; entry = entry->Next())
        paths.push_back(entry->Path());
    return paths;
}

TEST(PathBlocklist, AddKeepsPathsUniqueNewestFirst)
{
    PathBlocklist list;
    EXPECT_TRUE(list.Add("x"));
    EXPECT_TRUE(list.Add("y"));
    // Adding "x" again succeeds but neither duplicates it nor moves it to the front.
    EXPECT_TRUE(list.Add("x"));
    EXPECT_EQ(walk(list), (std::vector<std::string>{"y", "x"}));
    EXPECT_TRUE(list.Contains("x"));
    EXPECT_FALSE(list.Contains("z"));

    // The stored form has no trailing "/".
    EXPECT_TRUE(list.Add("dir/"));
    EXPECT_TRUE(list.Contains("dir"));
}

TEST(PathBlocklist, RemoveAndMakeEmpty)
{
    PathBlocklist list;
    list.Add("a");
    list.Add("b");
    list.Add("c");

    list.Remove("absent");
    EXPECT_EQ(walk(list), (std::vector<std::string>{"c", "b", "a"}));
    // A middle entry goes first, then the head, as the two are unlinked from different places.
    list.Remove("b");
    EXPECT_EQ(walk(list), (std::vector<std::string>{"c", "a"}));
    list.Remove("c");
    EXPECT_EQ(walk(list), (std::vector<std::string>{"a"}));

    list.Add("d");
    list.MakeEmpty();
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_FALSE(list.Contains("a"));
}

} // namespace

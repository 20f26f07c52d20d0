// The blocked-components menus over the system package of a packaged
// volume: the tree they show, the marks that follow the path blocklist, the
// blocklist text for the kernel and the entries hidden afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootMenuFixture.h"
#include "firmware/Halt.h"
#include "loader/file_systems/packagefs/packagefs.h"
#include "loader/vfs.h"

namespace
{

using Rows = std::vector<std::string>;
using test::kDown;
using test::kEnter;
using test::kEscape;
using test::kSpace;

class BlocklistMenus : public test::BootMenuTest
{
protected:
    void SetUp() override { test::make_tree(fDir / "tree"); }

    bool Exists(const char* path)
    {
        Node* node = nullptr;
        std::string copy = path;
        if (boot::get_node_for_path(Volume().SystemDirectory(), copy.data(), &node) != STATUS_OK)
            return false;
        node->Release();
        return true;
    }
};

// From the main menu to "Disable system components": the safe-mode menu's
// ninth entry on a machine with one processor and its interrupt controllers.
const std::vector<test::Key> kToComponents = {kDown, kEnter, kDown, kDown, kDown, kDown,
                                              kDown, kDown,  kDown, kDown, kEnter};

TEST_F(BlocklistMenus, MarkingAtSeveralDepths)
{
    Open({test::make_disk(fDir, "packaged.img", fDir / "tree")});
    ASSERT_TRUE(Volume().IsPackaged());
    std::vector<test::Key> keys = kToComponents;
    // Into add-ons/ and kernel/: mark drivers/bin/ and audio, unmark audio;
    // back at the top, mark lib.
    keys.insert(keys.end(),
                {kEnter, kEnter, kEnter, kSpace, kEscape, kDown, kSpace, kSpace, kSpace, kEscape,
                 kEscape, kDown, kDown, kSpace, kEscape, kEscape, test::Char('b')});
    for (const test::Key& key : keys)
        fScript->Add({key});
    ASSERT_EQ(Run({}), STATUS_OK);

    size_t root = kToComponents.size();
    EXPECT_EQ(test::trimmed(ScreenAt(root).Row(6)), "           Mark the components to disable");
    EXPECT_EQ(test::item_rows(ScreenAt(root)), (Rows{"[ ] add-ons/", "[ ] kernel_x86_64", "[ ] lib",
                                                     "", "Return to safe mode menu"}));
    // add-ons/kernel/: the directory first, then the file.
    EXPECT_EQ(test::item_rows(ScreenAt(root + 2)),
              (Rows{"[ ] drivers/", "[ ] audio", "", "Return to parent directory"}));
    EXPECT_EQ(test::item_rows(ScreenAt(root + 3)),
              (Rows{"[ ] bin/", "", "Return to parent directory"}));
    EXPECT_EQ(test::item_rows(ScreenAt(root + 4))[0], "[x] bin/");
    // Back in kernel/, audio is toggled three times.
    EXPECT_EQ(test::item_rows(ScreenAt(root + 7))[1], "[x] audio");
    EXPECT_EQ(test::item_rows(ScreenAt(root + 8))[1], "[ ] audio");

    EXPECT_EQ(test::safe_mode_text(), "BlockedEntries {\nlib\nadd-ons/kernel/audio\n"
                                      "add-ons/kernel/drivers/bin\n}\n"
                                      "EntryBlacklist {\nlib\nadd-ons/kernel/audio\n"
                                      "add-ons/kernel/drivers/bin\n}\n");

    packagefs_apply_path_blocklist(Volume().SystemDirectory(), fBlocklist);
    EXPECT_FALSE(Exists("lib"));
    EXPECT_FALSE(Exists("add-ons/kernel/drivers/bin"));
    EXPECT_FALSE(Exists("add-ons/kernel/audio"));
    EXPECT_TRUE(Exists("add-ons/kernel/drivers"));
    EXPECT_TRUE(Exists("kernel_x86_64"));
}

TEST_F(BlocklistMenus, MarksComeFromTheListAndAMarkedDirectoryStaysClosed)
{
    Open({test::make_disk(fDir, "packaged.img", fDir / "tree")});
    fBlocklist.Add("add-ons/kernel/drivers");
    std::vector<test::Key> keys = kToComponents;
    // Into add-ons/kernel/; Enter on the marked drivers/ unmarks it rather
    // than opening it; Enter again opens it.
    keys.insert(keys.end(), {kEnter, kEnter, kEnter, kEnter});
    for (const test::Key& key : keys)
        fScript->Add({key});
    EXPECT_THROW(Run({}), sim::MachineHalted);

    size_t kernel = kToComponents.size() + 2;
    EXPECT_EQ(test::item_rows(ScreenAt(kernel))[0], "[x] drivers/");
    EXPECT_EQ(test::item_rows(ScreenAt(kernel + 1))[0], "[ ] drivers/");
    EXPECT_EQ(test::item_rows(ScreenAt(kernel + 2))[0], "[ ] bin/");
    EXPECT_EQ(fBlocklist.Head(), nullptr);
}

TEST_F(BlocklistMenus, PlainVolumeOffersNothingToDisable)
{
    Open({test::make_disk(fDir, "plain.img", "--plain " + fDir / "tree")});
    ASSERT_TRUE(Volume().IsValid());
    std::vector<test::Key> keys = kToComponents;
    for (const test::Key& key : keys)
        fScript->Add({key});
    EXPECT_THROW(Run({}), sim::MachineHalted);

    const test::Screen& screen = ScreenAt(kToComponents.size());
    EXPECT_EQ(test::trimmed(screen.Row(6)),
              "           The selected boot volume doesn't support disabling components!");
    EXPECT_EQ(test::item_rows(screen), (Rows{"Return to safe mode menu"}));
}

} // namespace

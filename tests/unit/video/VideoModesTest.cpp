// The mode list from the graphics card, the default mode, the video mode
// menu and the "vesa" settings' choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/menu.h"
#include "loader/platform.h"
#include "platform/efi/video.h"
#include "unit/video/VideoMachine.h"

namespace
{

using namespace test;

// One menu row in comparable form; mode is the card's own mode number, not the position in the
// menu.
struct Row {
    std::string label;
    uint32_t mode;
};

// The menu's rows: label and mode number; separators as "-".
std::vector<Row> rows(Menu& menu)
{
    std::vector<Row> result;
    for (int32 i = 0; i < menu.CountItems(); i++) {
        MenuItem* item = menu.ItemAt(i);
        // A mode item carries its number in the data pointer itself, so the pointer is converted
        // and not followed. An item without data, such as the one that returns to the main menu,
        // gives 0, as separators do.
        if (item->Type() == ITEM_SEPARATOR)
            result.push_back({"-", 0});
        else
            result.push_back({item->Label(), (uint32_t)(addr_t)item->Data()});
    }
    return result;
}

// A "vesa" settings text as the kernel's settings list holds it.
class VesaSettings
{
public:
    // Has to be built after the VideoMachine, whose constructor zeroes gKernelArgs and would drop
    // the list again.
    explicit VesaSettings(const char* text) : fText(text)
    {
        memset(&fEntry, 0, sizeof(fEntry));
        strcpy(fEntry.name, "vesa");
        // The entry points into fText and the global list points to fEntry, so this object must
        // live as long as the loader may read the settings.
        fEntry.buffer = fText.data();
        fEntry.size = fText.size();
        gKernelArgs.driver_settings_list = &fEntry;
    }
    // Unhooks the list before the members it points to are destroyed.
    ~VesaSettings() { gKernelArgs.driver_settings_list = nullptr; }

private:
    std::string fText;
    driver_settings_entry fEntry;
};

} // namespace

TEST(VideoModes, UsableModesSortedOnceEachWithTheLargestAsDefault)
{
    // Modes 2 and 5 are unusable. Modes 4 and 7 repeat the size and depth of 0 and 3, and the
    // first of each pair is kept. What remains is sorted by size and then depth, giving 3, 0, 1,
    // 6.
    VideoMachine machine({bgr(800, 600), mask24(1024, 768), blt_only(1920, 1080), bgr(640, 480),
                          rgb(800, 600), mask16(1280, 1024), bgr(1024, 768, 1280), bgr(640, 480)});
    ASSERT_EQ(platform_init_video(), STATUS_OK);
    // Not before the switch: a boot on the text console stays without.
    EXPECT_EQ(gKernelArgs.frame_buffer_enabled, 0);

    Menu* menu = video_mode_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->Type(), MENU_CHOICE);
    EXPECT_STREQ(menu->Title(), "Select Video Mode");
    std::vector<Row> expected = {{"640x480 32 bit", 3},
                                 {"800x600 32 bit", 0},
                                 {"1024x768 24 bit", 1},
                                 {"1024x768 32 bit", 6},
                                 {"-", 0},
                                 {"Return to main menu", 0}};
    std::vector<Row> actual = rows(*menu);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(actual[i].label, expected[i].label) << i;
        EXPECT_EQ(actual[i].mode, expected[i].mode) << i;
    }
    // Row 3 is card mode 6. Both 1024x768 modes have the same area, and the one with 32 bits is
    // preferred to the one with 24.
    EXPECT_EQ(menu->FindMarked(), menu->ItemAt(3));
    EXPECT_EQ(menu->FindSelected(), menu->ItemAt(3));
    EXPECT_EQ(menu->ItemAt(5)->Type(), ITEM_NO_CHOICE);
    // The caller owns the menu it was given.
    delete menu;

    EXPECT_EQ(platform_switch_to_logo(), STATUS_OK);
    // Counted in the card's numbering: 6, where the menu has the mode in row 3.
    EXPECT_EQ(machine.Graphics().CurrentMode(), 6u);
    EXPECT_EQ(gKernelArgs.frame_buffer_enabled, 1);
}

TEST(VideoModes, OnEqualProductsTheLaterModeIsTheDefault)
{
    // 800 * 600 and 600 * 800 are both 480000, at the same depth. Mode 1 wins as the later one on
    // the card, although it is the narrower of the two.
    VideoMachine machine({bgr(800, 600), bgr(600, 800), bgr(640, 480)});
    ASSERT_EQ(platform_init_video(), STATUS_OK);
    EXPECT_EQ(platform_switch_to_logo(), STATUS_OK);
    EXPECT_EQ(machine.Graphics().CurrentMode(), 1u);
}

TEST(VideoModes, WithoutGraphicsNothingIsSwitched)
{
    // There is no VideoMachine here to clear the arguments, so the test does it itself.
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    sim::Machine machine;
    machine.StartPlatform();
    EXPECT_EQ(platform_init_video(), STATUS_ERROR);
    EXPECT_NE(std::string(platform_debug_get_log_buffer(nullptr)).find("GOP protocol not found\n"),
              std::string::npos);
    EXPECT_EQ(gKernelArgs.frame_buffer_enabled, 0);
    // With no graphics protocol at all the switch does nothing and still succeeds, unlike a card
    // whose modes are all unusable, where it returns STATUS_NO_INIT.
    EXPECT_EQ(platform_switch_to_logo(), STATUS_OK);
    EXPECT_EQ(gKernelArgs.frame_buffer_start, 0u);
    EXPECT_EQ(gKernelArgs.boot_splash.Get(), 0u);
}

TEST(VideoModes, OnlyUnusableModesDisableGraphics)
{
    VideoMachine machine({blt_only(1024, 768), mask16(800, 600)});
    EXPECT_EQ(platform_init_video(), STATUS_ERROR);
    EXPECT_EQ(gKernelArgs.frame_buffer_enabled, 0);
    EXPECT_EQ(platform_switch_to_logo(), STATUS_NO_INIT);
    // The card has to be left in the mode it was in.
    EXPECT_EQ(machine.Graphics().SetModeCalls(), 0u);
    EXPECT_EQ(gKernelArgs.frame_buffer_start, 0u);
}

TEST(VideoModes, SettingsPickTheNearestModeNotWider)
{
    // Without settings the default would be mode 4, the largest. A result of 4 thus means that the
    // settings had no effect, except where 1280x1024 is asked for.
    const std::vector<sim::GraphicsMode> common = {bgr(640, 480), bgr(800, 600), mask24(1024, 768),
                                                   bgr(1024, 768), bgr(1280, 1024)};
    // Width decides first: 1100x800 is not on the card, so the nearest that is not wider is
    // 1024x768. Depth only separates equal sizes: a request for 16 bits still gets the 800x600
    // mode with 32. Numbers may be hexadecimal, 0x400 by 0x300 being 1024x768.
    struct Case {
        std::vector<sim::GraphicsMode> modes;
        const char* settings;
        uint32_t mode;
    } cases[] = {
        {common, "mode 1024 768 32\n", 3},
        {common, "mode 1024 768 24\n", 2},
        {common, "mode 1100 800 32\n", 3},
        {common, "mode 800 600 16\n", 1},
        {common, "mode 1280 1024 32\n", 4},
        {common, "mode 0x400 0x300 32\n", 3},
        // Nothing as narrow, too few values, no "mode": the default stays.
        {common, "mode 600 400 32\n", 4},
        {common, "mode 1024 768\n", 4},
        {common, "depth 24\n", 4},
        // The last "mode" counts.
        {common, "mode 640 480 32\nmode 800 600 32\n", 1},
        // A taller mode of a narrower width before the exact one.
        {{bgr(800, 768), bgr(800, 1200), bgr(1024, 768)}, "mode 1024 768 32\n", 2},
    };
    for (const Case& c : cases) {
        VideoMachine machine(c.modes);
        VesaSettings settings(c.settings);
        ASSERT_EQ(platform_init_video(), STATUS_OK);
        EXPECT_EQ(platform_switch_to_logo(), STATUS_OK) << c.settings;
        EXPECT_EQ(machine.Graphics().CurrentMode(), c.mode) << c.settings;
        // A single call shows that the mode is set once, by the switch, and that the default is
        // not set first and then replaced.
        EXPECT_EQ(machine.Graphics().SetModeCalls(), 1u) << c.settings;
    }
}

TEST(VideoModes, TheMenuChoiceWinsOverTheSettings)
{
    VideoMachine machine({bgr(640, 480), bgr(800, 600), bgr(1024, 768)});
    // Three different modes are in play, so the result tells which rule won: the settings ask for
    // mode 0, the default is mode 2, and the keys below choose mode 1.
    VesaSettings settings("mode 640 480 32\n");
    ASSERT_EQ(platform_init_video(), STATUS_OK);

    // The main menu's entry: the mode menu as submenu, the hook as action.
    Menu main(MENU_STANDARD);
    MenuItem* entry = new MenuItem("Select video mode", video_mode_menu());
    entry->SetTarget(video_mode_hook);
    entry->SetShortcut('v');
    main.AddItem(entry);

    struct Key {
        char16_t character;
        uint16_t scan;
    };
    // Enter opens the mode menu, Up moves from the default 1024x768 to 800x600, Enter chooses it,
    // and Escape leaves the main menu.
    std::vector<Key> keys = {{u'\r', 0}, {0, SCAN_UP}, {u'\r', 0}, {0, SCAN_ESC}};
    std::vector<std::string> modeScreen;
    size_t next = 0;
    // Runs whenever the console waits for a key and feeds one key per wait. At the second wait the
    // first Enter has opened the mode menu and nothing else has been pressed, so the screen is
    // copied before the next key goes in.
    machine.Machine().Console().OnKeyWait([&] {
        if (next == 1)
            for (int row = 0; row < machine.Machine().Console().Rows(); row++)
                modeScreen.push_back(machine.Machine().Console().Row(row));
        if (next < keys.size()) {
            machine.Machine().Console().PushKey(keys[next].character, keys[next].scan);
            next++;
        }
    });
    main.Run();
    // Fewer keys used would mean that the menu ended before Escape.
    EXPECT_EQ(next, keys.size());

    // The mode menu as it was shown: the default marked and selected.
    ASSERT_EQ(modeScreen.size(), 25u);
    // On a blank row find_last_not_of() returns npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
    auto trimmed = [](const std::string& text) {
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(trimmed(modeScreen[6]), "           Select Video Mode");
    EXPECT_EQ(trimmed(modeScreen[8]), "           640x480 32 bit");
    EXPECT_EQ(trimmed(modeScreen[9]), "           800x600 32 bit");
    EXPECT_EQ(trimmed(modeScreen[10]), "           1024x768 32 bit");
    EXPECT_EQ(trimmed(modeScreen[11]), "");
    EXPECT_EQ(trimmed(modeScreen[12]), "           Return to main menu");

    EXPECT_EQ(platform_switch_to_logo(), STATUS_OK);
    EXPECT_EQ(machine.Graphics().CurrentMode(), 1u);
}

TEST(VideoModes, TheHookTakesTheMarkedModeOfTheModeMenu)
{
    VideoMachine machine({bgr(640, 480), bgr(800, 600), bgr(1024, 768)});
    ASSERT_EQ(platform_init_video(), STATUS_OK);
    Menu* menu = video_mode_menu();
    ASSERT_NE(menu, nullptr);
    // Marks another mode than the default, so the hook has to read the mark from the menu it is
    // given.
    menu->ItemAt(0)->SetMarked(true);
    EXPECT_TRUE(video_mode_hook(menu, menu->ItemAt(0)));
    // Deleted before the switch: the choice must have been stored outside the menu by then.
    delete menu;

    EXPECT_EQ(platform_switch_to_logo(), STATUS_OK);
    EXPECT_EQ(machine.Graphics().CurrentMode(), 0u);
}

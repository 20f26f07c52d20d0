// The text menu's key loop: movement, invoking items, submenus, shortcuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/Halt.h"
#include "loader/console.h"
#include "loader/menu.h"
#include "unit/menu/ConsoleScript.h"

namespace
{

using test::ConsoleScript;
using test::Key;
using test::trimmed;

// 0 A, 1 separator, 2 B, 3 C (disabled), 4 D, then `extra` plain items.
Menu* movement_menu(int extra = 0)
{
    // The menu is allocated here and the calling test deletes it. Indexes count the separator and
    // the disabled item too, so D is item 4 although it is the third item a key can reach.
    Menu* menu = new Menu(MENU_STANDARD);
    menu->AddItem(new MenuItem("A"));
    menu->AddSeparatorItem();
    menu->AddItem(new MenuItem("B"));
    MenuItem* disabled = new MenuItem("C");
    disabled->SetEnabled(false);
    menu->AddItem(disabled);
    menu->AddItem(new MenuItem("D"));
    // Extra items start at index 5, so item n is labelled E(n - 5): item 12 is E7 and item 20 is
    // E15.
    for (int i = 0; i < extra; i++)
        menu->AddItem(new MenuItem(("E" + std::to_string(i)).c_str()));
    return menu;
}

// Each case runs a fresh menu from a chosen item and checks the result twice, in the menu's own
// selection and on the drawn screen, so the two cannot drift apart unnoticed.
TEST(MenuKeys, MovementSkipsSeparatorsAndDisabledItems)
{
    // start and selected are item indexes, not counts of key steps. Down from 0 gives 2 because
    // item 1 is a separator, and with 20 extra items page up from 20 gives 20 - 12 = 8.
    struct MoveCase {
        const char* name;
        int extra;
        int start;
        std::vector<Key> keys;
        int selected;
    } cases[] = {
        {"down over a separator", 0, 0, {test::kDown}, 2},
        {"down over a disabled item", 0, 2, {test::kDown}, 4},
        {"j moves down", 0, 0, {test::Char('j')}, 2},
        {"J moves down", 0, 0, {test::Char('J')}, 2},
        {"down at the last item", 0, 4, {test::kDown}, 4},
        {"up over a disabled item", 0, 4, {test::kUp}, 2},
        {"k moves up", 0, 4, {test::Char('k')}, 2},
        {"K moves up", 0, 2, {test::Char('K')}, 0},
        {"up at the first item", 0, 0, {test::kUp}, 0},
        {"tab at the last item wraps", 0, 4, {test::kTab}, 0},
        {"tab moves down", 0, 0, {test::kTab}, 2},
        {"home", 0, 4, {test::kHome}, 0},
        {"end", 0, 0, {test::kEnd}, 4},
        {"page down near the end selects the last item", 0, 0, {test::kPageDown}, 4},
        {"page up near the top selects the first item", 0, 4, {test::kPageUp}, 0},
        // A page is H - 13 = 12 items.
        {"page down", 20, 0, {test::kPageDown}, 12},
        {"right is page down", 20, 0, {test::kRight}, 12},
        {"page up", 20, 20, {test::kPageUp}, 8},
        {"left is page up", 20, 20, {test::kLeft}, 8},
        {"several keys", 0, 0, {test::kEnd, test::kUp, test::kUp}, 0},
    };
    for (const MoveCase& c : cases) {
        ConsoleScript script;
        Menu* menu = movement_menu(c.extra);
        // Selecting an item before Run sets the starting point, since Run keeps a selection it
        // finds: up from item 4 has to end on item 2.
        menu->ItemAt(c.start)->Select(true);
        for (const Key& key : c.keys)
            script.Add({key});
        // Escape has to come last, because movement keys never end Run.
        script.Add({test::kEscape});
        menu->Run();

        // The index starts at -1, which no case expects, so a failed lookup cannot pass for item
        // 0.
        int32 index = -1;
        menu->FindSelected(&index);
        EXPECT_EQ(index, c.selected) << c.name;
        // The selection is what the screen shows highlighted.
        std::string highlighted;
        // These are the 13 item rows. Column 10 belongs to the highlight but lies left of the
        // label, which starts in column 11. The labels of all highlighted rows are joined, so a
        // stale second highlight makes the comparison fail as surely as a missing one.
        for (int row = 8; row <= 20; row++) {
            if (script.Last().Background(10, row) == LIGHT_GRAY)
                highlighted += trimmed(script.Last().Text(11, row, 10));
        }
        EXPECT_EQ(highlighted, menu->ItemAt(c.selected)->Label()) << c.name;
        delete menu;
    }
}

// Entry selects item 0 even when it is a separator or disabled, although movement would skip such
// an item. Both kinds are tried, and the value of separator in a failure message tells which one
// went wrong.
TEST(MenuKeys, FirstItemIsSelectedOnEntryWhateverItIs)
{
    for (bool separator : {true, false}) {
        ConsoleScript script;
        Menu menu(MENU_STANDARD);
        if (separator) {
            menu.AddSeparatorItem();
        } else {
            MenuItem* disabled = new MenuItem("off");
            disabled->SetEnabled(false);
            menu.AddItem(disabled);
        }
        menu.AddItem(new MenuItem("on"));
        script.Add({test::kEscape});
        menu.Run();
        EXPECT_TRUE(menu.ItemAt(0)->IsSelected()) << separator;

        // Down from there reaches the next selectable item.
        script.Add({test::kDown, test::kEscape});
        // The same menu runs a second time, so it must be usable again after Escape closed it, and
        // Down has to work from an item that could not itself be reached by a key.
        menu.Run();
        EXPECT_TRUE(menu.ItemAt(1)->IsSelected()) << separator;
    }
}

// Log shared by the two callbacks below, in call order. It outlives a single test, so every test
// that checks it clears it first.
std::vector<std::string> sCalls;

// Logs the label of the invoked item. The return value is true for every item, so whether the menu
// closes in the cases below depends on the item: a standard item closes it on Enter, a markable
// one does not.
bool record_target(Menu* menu, MenuItem* item)
{
    sCalls.push_back(item->Label());
    return true;
}

// The prefix keeps shortcut calls apart from item labels in the same log: the key s is recorded as
// "shortcut s".
void record_shortcut(char key)
{
    sCalls.push_back(std::string("shortcut ") + key);
}

TEST(MenuKeys, EscapeLeavesEveryMenuButTheMainMenu)
{
    ConsoleScript script;
    Menu standard(MENU_STANDARD);
    standard.AddItem(new MenuItem("item"));
    script.Add({test::kEscape});
    standard.Run();
    EXPECT_TRUE(standard.IsHidden());

    // In the main menu Escape is a shortcut key like any other.
    sCalls.clear();
    Menu main(MENU_MAIN);
    main.AddItem(new MenuItem("item"));
    main.AddShortcut(CONSOLE_KEY_ESCAPE, record_shortcut);
    script.Add({test::kEscape});
    // Run does not return by itself here, because Escape no longer closes the menu. Once the
    // scripted key is used up the halt exception ends the loop, and the log then shows that the
    // key reached the shortcut function.
    EXPECT_THROW(main.Run(), sim::MachineHalted);
    EXPECT_EQ(sCalls, (std::vector<std::string>{"shortcut \x1b"}));
}

TEST(MenuKeys, EnterAndSpaceOnTheKindsOfItems)
{
    // leaves means that the item itself closes the menu, without the Escape that follows in the
    // script. marked and targetCalled are the state after Run has returned.
    struct InvokeCase {
        const char* name;
        menu_item_type type;
        bool submenu;
        Key key;
        bool leaves;
        bool marked;
        bool targetCalled;
    } cases[] = {
        {"enter on a standard item", ITEM_STANDARD, false, test::kEnter, true, false, true},
        {"space on a standard item", ITEM_STANDARD, false, test::kSpace, false, false, false},
        {"enter on a markable item", ITEM_MARKABLE, false, test::kEnter, false, true, true},
        {"space on a markable item", ITEM_MARKABLE, false, test::kSpace, false, true, true},
        {"space on a submenu item", ITEM_STANDARD, true, test::kSpace, false, false, false},
        {"space on a markable submenu item", ITEM_MARKABLE, true, test::kSpace, false, true, true},
        // The submenu runs (Escape leaves it), then the target is called.
        {"enter on a submenu item", ITEM_STANDARD, true, test::kEnter, false, false, true},
    };
    for (const InvokeCase& c : cases) {
        ConsoleScript script;
        sCalls.clear();
        Menu menu(MENU_STANDARD);
        MenuItem* item = new MenuItem("item", c.submenu ? new Menu(MENU_STANDARD) : nullptr);
        item->SetType(c.type);
        item->SetTarget(record_target);
        menu.AddItem(item);
        script.Add({c.key});
        // Enter, recognised by its carriage return, is the one key here that opens the submenu,
        // which then needs an Escape of its own. Without it the submenu would take the parent's
        // Escape and the parent would be left without a key.
        if (c.submenu && c.key.character == u'\r')
            script.Add({test::kEscape});
        script.Add({test::kEscape});
        menu.Run();

        // A menu left by the item leaves the last Escape unread.
        size_t reads = script.Screens().size();
        EXPECT_EQ(reads, c.leaves ? 1u : (c.submenu && c.key.character == u'\r' ? 3u : 2u))
            << c.name;
        EXPECT_EQ(item->IsMarked(), c.marked) << c.name;
        EXPECT_EQ(sCalls.size(), c.targetCalled ? 1u : 0u) << c.name;
        if (c.type == ITEM_MARKABLE)
            EXPECT_EQ(script.Last().Text(11, 8, 3), c.marked ? "[x]" : "[ ]") << c.name;
    }
}

TEST(MenuKeys, ChoiceMenusMarkTheirItemAndUpdateTheParent)
{
    ConsoleScript script;
    Menu menu(MENU_STANDARD);
    Menu* choices = new Menu(MENU_CHOICE, "Pick one");
    choices->AddItem(new MenuItem("One"));
    choices->AddItem(new MenuItem("Two"));
    MenuItem* title = new MenuItem("Title");
    title->SetType(ITEM_TITLE);
    choices->AddItem(title);
    MenuItem* back = new MenuItem("Back");
    back->SetType(ITEM_NO_CHOICE);
    choices->AddItem(back);
    menu.AddItem(new MenuItem("Volume", choices));

    // Choose "Two"; then enter again and leave through "Title" and "Back",
    // which mark nothing; then choose "One".
    script.Add({test::kEnter, test::kDown, test::kEnter});
    // End goes to "Back" and Up from there to "Title". Starting with End, or with Home further
    // down, makes the path independent of the item an earlier visit left selected.
    script.Add({test::kEnter, test::kEnd, test::kUp, test::kEnter});
    script.Add({test::kEnter, test::kEnd, test::kEnter});
    script.Add({test::kEnter, test::kHome, test::kEnter, test::kEscape});
    menu.Run();

    const auto& screens = script.Screens();
    // The script holds 3 + 4 + 3 + 4 = 14 keys, and screens[i] is what was shown when key i was
    // read. The parent is therefore on screens 0, 3, 7, 10 and 13, and the choice menu on those
    // between.
    ASSERT_EQ(screens.size(), 14u);
    EXPECT_EQ(trimmed(screens[0].Row(8)), "           Volume (Current: None)");
    EXPECT_EQ(trimmed(screens[1].Row(6)), "           Pick one");
    EXPECT_EQ(trimmed(screens[3].Row(8)), "           Volume (Current: Two)");
    EXPECT_EQ(trimmed(screens[7].Row(8)), "           Volume (Current: Two)");
    EXPECT_EQ(trimmed(screens[10].Row(8)), "           Volume (Current: Two)");
    EXPECT_EQ(trimmed(screens[13].Row(8)), "           Volume (Current: One)");
    EXPECT_TRUE(choices->ItemAt(0)->IsMarked());
    // Choosing "One" has to take the mark away from "Two", which was chosen earlier.
    EXPECT_FALSE(choices->ItemAt(1)->IsMarked());
    EXPECT_FALSE(title->IsMarked());
    EXPECT_FALSE(back->IsMarked());
}

TEST(MenuKeys, ShortcutsAreSearchedUpThroughTheParentMenus)
{
    ConsoleScript script;
    sCalls.clear();
    Menu menu(MENU_MAIN);
    menu.AddShortcut('s', record_shortcut);
    Menu* submenu = new Menu(MENU_STANDARD);
    submenu->AddItem(new MenuItem("inner"));
    MenuItem* local = new MenuItem("local");
    local->SetShortcut('l');
    local->SetType(ITEM_MARKABLE);
    submenu->AddItem(local);
    menu.AddItem(new MenuItem("submenu", submenu));
    MenuItem* parentItem = new MenuItem("parent item");
    parentItem->SetShortcut('p');
    parentItem->SetTarget(record_target);
    menu.AddItem(parentItem);

    // In the submenu: a shortcut function of the main menu, a marking
    // shortcut item of the submenu, an unknown key, and a shortcut item of
    // the main menu, whose invocation leaves the submenu. Enter on the main
    // menu's item then leaves the main menu.
    script.Add({test::kEnter, test::Char('s'), test::Char('l'), test::Char('?'), test::Char('p'),
                test::kDown, test::kEnter});
    menu.Run();

    // The item "local" has no target and "?" matches nothing, so neither leaves an entry. "parent
    // item" appears twice, once for the shortcut p typed in the submenu and once for Enter in the
    // main menu.
    EXPECT_EQ(sCalls, (std::vector<std::string>{"shortcut s", "parent item", "parent item"}));
    EXPECT_TRUE(local->IsMarked());
    // Key 3 is "?", so this screen already shows the mark set by l, and the submenu is still open.
    EXPECT_EQ(script.Screens()[3].Text(11, 9, 9), "[x] local");
    EXPECT_TRUE(menu.IsHidden());
}

TEST(MenuKeys, ScrollPositionIsRestoredAfterASubmenu)
{
    ConsoleScript script;
    Menu* menu = movement_menu(25);
    Menu* submenu = new Menu(MENU_STANDARD);
    submenu->AddItem(new MenuItem("inside"));
    menu->ItemAt(20)->SetSubmenu(submenu);
    menu->ItemAt(20)->Select(true);

    // Entering the menu with item 20 (E15) selected scrolls it to the last
    // row; the submenu starts at its top, and the parent comes back as it was.
    script.Add({test::kEnter, test::kEscape, test::kEscape});
    menu->Run();

    const auto& screens = script.Screens();
    ASSERT_EQ(screens.size(), 3u);
    // With item 20 on the last of 13 rows, the first row shows item 20 - 12 = 8, which is E3.
    EXPECT_EQ(screens[0].Text(11, 8, 3), "E3 ");
    EXPECT_EQ(screens[0].Text(11, 20, 3), "E15");
    EXPECT_EQ(trimmed(screens[1].Row(8)), "           inside");
    EXPECT_EQ(screens[2].Text(11, 8, 3), "E3 ");
    EXPECT_EQ(screens[2].Text(11, 20, 3), "E15");
    // The highlight must come back with the scroll position, not just the labels.
    EXPECT_EQ(screens[2].Background(10, 20), LIGHT_GRAY);
    delete menu;
}

} // namespace

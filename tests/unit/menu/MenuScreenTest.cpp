// The text menu's screen at the places its layout fixes (80 x 25: items on
// rows 8 to 20, help on rows 22 and 23, scroll bar in column 70).
#include <gtest/gtest.h>

#include <string>

#include "loader/console.h"
#include "loader/menu.h"
#include "unit/menu/ConsoleScript.h"

namespace
{

using test::ConsoleScript;
using test::Screen;
using test::trimmed;

// Runs the menu until the scripted keys are used up and Escape leaves it.
const Screen& show(ConsoleScript& script, Menu& menu, std::initializer_list<test::Key> keys = {})
{
    script.Add(keys);
    script.Add({test::kEscape});
    menu.Run();
    return script.Screens().at(script.Screens().size() - 1);
}

TEST(MenuScreen, TitleItemsAndTheirColours)
{
    ConsoleScript script;
    Menu menu(MENU_STANDARD, "Options");
    menu.AddItem(new MenuItem("Plain"));
    MenuItem* marked = new MenuItem("Checked");
    marked->SetType(ITEM_MARKABLE);
    marked->SetMarked(true);
    menu.AddItem(marked);
    MenuItem* unmarked = new MenuItem("Unchecked");
    unmarked->SetType(ITEM_MARKABLE);
    menu.AddItem(unmarked);
    menu.AddSeparatorItem();
    MenuItem* disabled = new MenuItem("Disabled");
    disabled->SetEnabled(false);
    menu.AddItem(disabled);
    menu.AddItem(new MenuItem("Volume", new Menu(MENU_CHOICE)));
    menu.AddItem(new MenuItem("100% %s literal"));

    const Screen& screen = show(script, menu);

    EXPECT_EQ(screen.Text(33, 1, 14), "Welcome to the");
    EXPECT_EQ(screen.Text(32, 2, 17), "Orvia Boot Loader");
    EXPECT_EQ(screen.Foreground(33, 1), WHITE);
    EXPECT_NE(trimmed(screen.Row(4)), "");
    EXPECT_EQ(screen.Foreground(screen.Row(4).find_first_not_of(' '), 4), CYAN);

    EXPECT_EQ(trimmed(screen.Row(6)), "           Options");
    EXPECT_EQ(screen.Foreground(11, 6), YELLOW);
    EXPECT_EQ(screen.Background(11, 6), BLACK);

    struct RowCase {
        int row;
        const char* text;
    } rows[] = {
        {8, "           Plain"},
        {9, "           [x] Checked"},
        {10, "           [ ] Unchecked"},
        {11, ""},
        {12, "           Disabled"},
        {13, "           Volume (Current: None)"},
        {14, "           100% %s literal"},
    };
    for (const RowCase& c : rows)
        EXPECT_EQ(trimmed(screen.Row(c.row)), c.text) << "row " << c.row;

    // Item 0 is selected on entry: the whole W - 20 wide row is highlighted.
    for (int column : {10, 11, 69}) {
        EXPECT_EQ(screen.Background(column, 8), LIGHT_GRAY) << column;
        EXPECT_EQ(screen.Foreground(column, 8), WHITE) << column;
    }
    EXPECT_EQ(screen.Background(70, 8), BLACK);

    struct CellCase {
        int column, row, foreground, background;
    } cells[] = {
        {11, 9, DARK_GRAY, BLACK},  // "["
        {12, 9, LIGHT_GRAY, BLACK}, // "x"
        {13, 9, DARK_GRAY, BLACK},  // "]"
        {15, 9, LIGHT_GRAY, BLACK}, // label
        {11, 12, DARK_GRAY, BLACK}, // disabled label
        {28, 13, WHITE, BLACK},     // "None"
        {32, 13, LIGHT_GRAY, BLACK} // ")"
    };
    for (const CellCase& c : cells) {
        EXPECT_EQ(screen.Foreground(c.column, c.row), c.foreground) << c.column << "," << c.row;
        EXPECT_EQ(screen.Background(c.column, c.row), c.background) << c.column << "," << c.row;
    }
}

TEST(MenuScreen, SelectedChoiceItemShowsItsChoiceInBlackOnTheHighlight)
{
    ConsoleScript script;
    Menu menu(MENU_STANDARD);
    Menu* choices = new Menu(MENU_CHOICE);
    MenuItem* second = new MenuItem("Second");
    choices->AddItem(new MenuItem("First"));
    choices->AddItem(second);
    second->SetMarked(true);
    menu.AddItem(new MenuItem("Volume", choices));

    const Screen& screen = show(script, menu);
    EXPECT_EQ(trimmed(screen.Row(8)), "           Volume (Current: Second)");
    EXPECT_EQ(screen.Foreground(28, 8), BLACK);
    EXPECT_EQ(screen.Background(28, 8), LIGHT_GRAY);
    EXPECT_EQ(screen.Foreground(34, 8), WHITE); // ")"
}

std::string centred(const std::string& text)
{
    return std::string(40 - text.size() / 2, ' ') + text;
}

TEST(MenuScreen, HelpTextIsWrappedIntoTwoCentredLines)
{
    const std::string a(75, 'a'), b(10, 'b'), c(60, 'c');
    // Longer than 2 x 60 characters: lines are 79 wide, and what does not fit
    // into two of them is not shown.
    const std::string longHelp = a + " " + b + " " + c + " " + std::string(30, 'd');

    struct HelpCase {
        std::string help, row22, row23;
    } cases[] = {
        {"Short help", centred("Short help"), ""},
        {"first line\nsecond line", centred("first line"), centred("second line")},
        {"  leading blanks skipped", centred("leading blanks skipped"), ""},
        // Up to 120 characters: lines are 60 wide, broken at the last blank.
        {std::string(50, 'x') + " " + std::string(30, 'y'), centred(std::string(50, 'x')),
         centred(std::string(30, 'y'))},
        // A word longer than the line is broken inside it.
        {std::string(70, 'z'), centred(std::string(60, 'z')), centred(std::string(10, 'z'))},
        {longHelp, centred(a), centred(b + " " + c)},
    };
    for (const HelpCase& c : cases) {
        ConsoleScript script;
        Menu menu(MENU_STANDARD);
        MenuItem* item = new MenuItem("Item");
        item->SetHelpText(c.help.c_str());
        menu.AddItem(item);
        const Screen& screen = show(script, menu);
        EXPECT_EQ(trimmed(screen.Row(22)), c.row22) << c.help;
        EXPECT_EQ(trimmed(screen.Row(23)), c.row23) << c.help;
        EXPECT_EQ(screen.Foreground(screen.Row(22).find_first_not_of(' '), 22), WHITE);
    }
}

TEST(MenuScreen, MovingTheSelectionReplacesTheHelpText)
{
    ConsoleScript script;
    Menu menu(MENU_STANDARD);
    MenuItem* first = new MenuItem("First");
    first->SetHelpText("one\ntwo");
    MenuItem* second = new MenuItem("Second");
    second->SetHelpText("three");
    menu.AddItem(first);
    menu.AddItem(second);

    const Screen& screen = show(script, menu, {test::kDown});
    EXPECT_EQ(trimmed(screen.Row(22)), centred("three"));
    EXPECT_EQ(trimmed(screen.Row(23)), "");
    EXPECT_EQ(screen.Background(10, 8), BLACK);
    EXPECT_EQ(screen.Background(10, 9), LIGHT_GRAY);
}

void add_items(Menu& menu, int count)
{
    for (int i = 0; i < count; i++)
        menu.AddItem(new MenuItem(("Item " + std::to_string(i)).c_str()));
}

// The scroll bar's column from row 8 to row 20 as text: ^ and v for the
// triangles UEFI consoles have glyphs for, # for the thumb, blank for the track and for nothing.
std::string scroll_bar(const Screen& screen)
{
    std::string bar;
    for (int row = 8; row <= 20; row++) {
        const sim::Cell& cell = screen.At(70, row);
        if (cell.character == 0x25b2)
            bar += cell.Foreground() == LIGHT_GRAY && cell.Background() == BLACK ? '^' : '!';
        else if (cell.character == 0x25bc)
            bar += cell.Foreground() == LIGHT_GRAY && cell.Background() == BLACK ? 'v' : '!';
        else if (cell.character == ' ' && cell.Background() == CYAN)
            bar += '#';
        else if (cell.character == ' ' && cell.Background() == BLACK)
            bar += ' ';
        else
            bar += '?';
    }
    return bar;
}

TEST(MenuScreen, ScrollBarFromHeightMinusTwelveItems)
{
    struct ScrollCase {
        int items;
        std::initializer_list<test::Key> keys;
        const char* bar;
        const char* firstRow;
        const char* lastRow;
    } cases[] = {
        {12, {}, "             ", "Item 0", "            "},
        {13, {}, "^###########v", "Item 0", "Item 12"},
        // The track is asked for in white on dark grey; a text attribute has
        // no bright backgrounds, so it shows black around the thumb of
        // V = 12 rows from 0 * 12 / 26 = 0 to 12 * 12 / 26 = 5 ...
        {26, {}, "^#####      v", "Item 0", "Item 12"},
        // ... and at offset 13, from 13 * 12 / 26 = 6 to 25 * 12 / 26 = 11.
        {26, {test::kEnd}, "^     ######v", "Item 13", "Item 25"},
        // Two pages down a longer list, item 24 on the last row: offset 12,
        // from 12 * 12 / 40 = 3 to 24 * 12 / 40 = 7, with rows left below
        // for the items still to come ...
        {40, {test::kPageDown, test::kPageDown}, "^  #####    v", "Item 12", "Item 24"},
        // ... and at its end, offset 27, from 8 to 39 * 12 / 40 = 11: the last
        // row above the lower arrow.
        {40, {test::kEnd}, "^       ####v", "Item 27", "Item 39"},
    };
    for (const ScrollCase& c : cases) {
        ConsoleScript script;
        Menu menu(MENU_STANDARD);
        add_items(menu, c.items);
        const Screen& screen = show(script, menu, c.keys);
        EXPECT_EQ(scroll_bar(screen), c.bar) << c.items;
        EXPECT_EQ(screen.Text(11, 8, strlen(c.firstRow)), c.firstRow) << c.items;
        EXPECT_EQ(screen.Text(11, 20, strlen(c.lastRow)), c.lastRow) << c.items;
    }
}

} // namespace

namespace
{

TEST(MenuScreen, LongAndUtf8LabelsEndAtTheMenusEdge)
{
    ConsoleScript script;
    Menu menu(MENU_STANDARD, "Titl\xc3\xa9");
    std::string longLabel(100, 'x');
    menu.AddItem(new MenuItem(longLabel.c_str()));
    // Two-byte and three-byte characters take one cell each; one the
    // console has no glyph for shows as "?".
    menu.AddItem(new MenuItem("Caf\xc3\xa9 \xe5\x90\x8d"));
    Menu* choice = new Menu(MENU_CHOICE);
    choice->SetChoiceText("a very long choice text that does not fit on the row at all");
    menu.AddItem(new MenuItem("Volume", choice));
    menu.AddItem(new MenuItem(std::string(59, 'y').append("\xc3\xa9z").c_str()));

    const Screen& screen = show(script, menu);
    // Items are 60 columns wide from column 10; the scroll bar column and
    // the next row stay clear.
    EXPECT_EQ(screen.Row(8), std::string(11, ' ') + std::string(59, 'x') + std::string(10, ' '));
    EXPECT_EQ(screen.Background(69, 8), LIGHT_GRAY);
    EXPECT_EQ(screen.Background(70, 8), BLACK);
    EXPECT_EQ(screen.At(15, 6).character, 0xe9);
    EXPECT_EQ(screen.At(11, 9).character, 'C');
    EXPECT_EQ(screen.At(14, 9).character, 0xe9);
    EXPECT_EQ(screen.At(16, 9).character, '?');
    EXPECT_EQ(screen.At(17, 9).character, ' ');
    EXPECT_EQ(screen.Background(69, 9), BLACK);
    EXPECT_EQ(trimmed(screen.Row(10)),
              "           Volume (Current: a very long choice text that does not fit");

    EXPECT_EQ(screen.Row(11), std::string(11, ' ') + std::string(59, 'y') + std::string(10, ' '));
    EXPECT_EQ(trimmed(screen.Row(12)), "");
}

} // namespace

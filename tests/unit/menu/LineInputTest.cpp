// Typing a line in place of a menu item's row.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "loader/console.h"
#include "loader/menu.h"
#include "loader/platform.h"
#include "unit/menu/ConsoleScript.h"

namespace
{

using test::ConsoleScript;
using test::Key;

// What a test and edit_line() exchange: item and size go in, buffer and result come out. The
// preset result is one that no test expects, so it shows if the callback never ran.
struct Input {
    MenuItem* item = nullptr; // the item to edit, the invoked one if none
    size_t size = 64;
    std::vector<char> buffer;
    size_t result = 12345;
};

// The callback receives only the menu and the item, so the rest passes through this variable. It
// outlives the menu, which lets tests check it after the run.
Input sInput;

bool edit_line(Menu* menu, MenuItem* item)
{
    // One byte more than the size passed on, all filled with 'x', so that missing zeroing and a
    // write past the end both show.
    sInput.buffer.assign(sInput.size + 1, 'x');
    sInput.result = platform_get_user_input_text(menu, sInput.item != nullptr ? sInput.item : item,
                                                 sInput.buffer.data(), sInput.size);
    // Ends Menu::Run(), so no key is awaited after the line is finished.
    return true;
}

// A menu whose first item, "Option", edits a line when Enter is pressed;
// `keys` are typed into it.
void run_input(ConsoleScript& script, const std::vector<Key>& keys, size_t size = 64,
               const char* label = "Option")
{
    sInput = Input();
    sInput.size = size;
    Menu menu(MENU_STANDARD);
    MenuItem* item = new MenuItem(label);
    item->SetTarget(edit_line);
    menu.AddItem(item);
    // The first Enter invokes the item. Screen 0 is thus the plain menu, and screen n + 1 shows
    // the state before key n of `keys`. The keys must end with Enter or Escape, or the run stops
    // with sim::MachineHalted.
    script.Add({test::kEnter});
    for (const Key& key : keys)
        script.Add({key});
    menu.Run();
}

// A "\r" in the text yields the same key as kEnter, and "\t" the same as kTab, so a literal can
// finish the input itself.
std::vector<Key> typed(const std::string& text)
{
    std::vector<Key> keys;
    for (char character : text)
        keys.push_back(test::Char((unsigned char)character));
    return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LineInput, EditingKeys)
{
    using test::kBackspace;
    using test::kEnter;
    using test::kLeft;
    using test::kRight;
    struct InputCase {
        const char* name;
        std::vector<Key> keys;
        size_t size;
        size_t result;
        // Null leaves the text unchecked. Escape returns 0 just like an empty line, but what was
        // typed stays in the buffer.
        const char* text;
    } cases[] = {
        {"backspace", typed("abc") + std::vector<Key>{kBackspace, kEnter}, 64, 2, "ab"},
        {"left twice", typed("abc") + std::vector<Key>{kLeft, kLeft, kEnter}, 64, 3, "abc"},
        {"typing inside inserts", typed("ac") + std::vector<Key>{kLeft} + typed("b\r"), 64, 3,
         "abc"},
        {"backspace inside", typed("abc") + std::vector<Key>{kLeft, kBackspace, kEnter}, 64, 2,
         "ac"},
        {"backspace at the start", std::vector<Key>{kBackspace} + typed("a\r"), 64, 1, "a"},
        {"right stops at the end", typed("ab") + std::vector<Key>{kRight, kRight} + typed("c\r"),
         64, 3, "abc"},
        {"other keys ignored",
         typed("a\t") + std::vector<Key>{test::kUp, test::kHome, test::Scan(SCAN_DELETE)} +
             typed("b\r"),
         64, 2, "ab"},
        {"buffer full", typed("abcdef\r"), 4, 3, "abc"},
        {"escape", typed("abc") + std::vector<Key>{test::kEscape}, 64, 0, nullptr},
        {"empty", std::vector<Key>{kEnter}, 64, 0, ""},
    };
    for (const InputCase& c : cases) {
        ConsoleScript script;
        run_input(script, c.keys, c.size);
        EXPECT_EQ(sInput.result, c.result) << c.name;
        if (c.text != nullptr)
            EXPECT_STREQ(sInput.buffer.data(), c.text) << c.name;
        // The rest of the buffer stays zeroed, the byte behind it untouched.
        EXPECT_EQ(std::string(sInput.buffer.data() + strlen(sInput.buffer.data()),
                              sInput.buffer.data() + c.size),
                  std::string(c.size - strlen(sInput.buffer.data()), '\0'))
            << c.name;
        EXPECT_EQ(sInput.buffer[c.size], 'x') << c.name;
        EXPECT_FALSE(script.Console().CursorVisible()) << c.name;
    }
}

TEST(LineInput, FieldOnTheItemRow)
{
    ConsoleScript script;
    run_input(script, typed("abc\r"));
    // Screens: before Enter, before each typed key, and after the menu was
    // redrawn once the line was entered.
    const test::Screen& editing = script.Screens().at(4);
    EXPECT_EQ(editing.Text(0, 8, 23), "           Option: abc ");
    EXPECT_EQ(editing.Background(10, 8), BLACK);
    EXPECT_EQ(editing.Foreground(11, 8), WHITE);
    EXPECT_EQ(editing.Background(17, 8), BLACK); // ":"
    // The field begins behind "Option: " at column 19 and reaches the last column, whether or not
    // a cell holds text.
    for (int column : {19, 21, 22, 79}) {
        EXPECT_EQ(editing.Background(column, 8), LIGHT_GRAY) << column;
        EXPECT_EQ(editing.Foreground(column, 8), WHITE) << column;
    }
    // Enter and the four typed keys make five waits; a sixth would mean that the menu went on.
    EXPECT_EQ(script.Screens().size(), 5u);
    // Column 17, which held the colon, is blank again.
    EXPECT_EQ(script.Now().Text(10, 8, 8), " Option ");
}

TEST(LineInput, LongLabelLeavesTheFieldOnItsRow)
{
    ConsoleScript script;
    std::string label(100, 'L');
    run_input(script, typed("abc\r"), 64, label.c_str());
    // The label is cut so that 16 columns of field remain on the row.
    const test::Screen& editing = script.Screens().at(4);
    // 11 columns of margin, 51 of label and 2 for ": " make 64 of 80, which leaves the 16. The
    // three letters take columns 64 to 66, so the cursor stands in 67.
    EXPECT_EQ(editing.Row(8),
              std::string(11, ' ') + std::string(51, 'L') + ": abc" + std::string(13, ' '));
    EXPECT_EQ(test::trimmed(editing.Row(9)), "");
    EXPECT_EQ(editing.cursorRow, 8);
    EXPECT_EQ(editing.cursorColumn, 67);
    EXPECT_STREQ(sInput.buffer.data(), "abc");
}

TEST(LineInput, FieldScrollsAtTheRightEdge)
{
    // The field starts at column 19; the cursor stops in column 79.
    std::string text;
    for (int i = 0; i < 65; i++)
        text += (char)('a' + i % 26);

    struct ScrollCase {
        const char* name;
        int lefts;
        // Index of the character shown in column 19. After 65 characters the cursor is at position
        // 65, and 19 + 65 - 5 = 79. Ten steps left give column 69 in the same window; 61 steps
        // reach position 4, which lies before the window and pulls its start to 4.
        size_t windowStart;
        int cursorColumn;
    } cases[] = {
        {"after typing", 0, 5, 79},
        {"cursor moved left inside the window", 10, 5, 69},
        {"window moved left at column 19", 61, 4, 19},
    };
    for (const ScrollCase& c : cases) {
        ConsoleScript script;
        std::vector<Key> keys = typed(text);
        for (int i = 0; i < c.lefts; i++)
            keys.push_back(test::kLeft);
        keys.push_back(test::kEscape);
        run_input(script, keys, 100);

        // The screen on which Escape was pressed.
        const test::Screen& before = script.Last();
        // Last() is the screen before Escape because nothing waits for a key afterwards. 60
        // characters are compared, as the 61st column of the field may hold the cursor.
        EXPECT_EQ(before.Text(19, 8, 60), text.substr(c.windowStart, 60)) << c.name;
        EXPECT_EQ(before.cursorColumn, c.cursorColumn) << c.name;
        EXPECT_EQ(before.cursorRow, 8) << c.name;
        EXPECT_TRUE(before.cursorVisible) << c.name;
        EXPECT_EQ(sInput.result, 0u) << c.name;
        EXPECT_STREQ(sInput.buffer.data(), text.c_str()) << c.name;
    }
}

TEST(LineInput, ItemOffScreenGivesNothing)
{
    ConsoleScript script;
    Menu menu(MENU_STANDARD);
    MenuItem* item = new MenuItem("Option");
    item->SetTarget(edit_line);
    menu.AddItem(item);
    for (int i = 1; i < 15; i++)
        menu.AddItem(new MenuItem("other"));

    // The reset has to come before the item is set, since it clears the item as well.
    sInput = Input();
    sInput.item = menu.ItemAt(14); // row 8 + 14 is below the 13 item rows
    // No key follows Enter, so the input must give up without waiting for one; a wait would halt
    // the machine.
    script.Add({test::kEnter});
    menu.Run();
    EXPECT_EQ(sInput.result, 0u);
    // The buffer is zeroed even though no line could be typed.
    EXPECT_EQ(std::string(sInput.buffer.data(), sInput.size), std::string(sInput.size, '\0'));
}

} // namespace

// The pager on a 40 x 10 console: 9 text rows and the status line.
#include "loader/pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/console.h"
#include "unit/menu/ConsoleScript.h"
#include "unit/pager/Ring.h"

namespace
{

using test::ConsoleScript;
using test::Key;
using test::trimmed;

// Line i reads "line i", so a test can compare the text in row 0 with the line number in the
// status line.
std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// Shows the text, presses the keys and then "q"; returns the screens on which
// each key was pressed.
std::vector<test::Screen> page(const std::string& text, const std::vector<Key>& keys)
{
    ConsoleScript script(40, 10);
    for (const Key& key : keys)
        script.Add({key});
    // The screen recorded for "q" is the last one, and it shows the effect of all the keys before
    // it.
    script.Add({test::Char('q')});
    // Pointer and length are passed, so zero bytes inside the text reach the pager too.
    DebugLogTextSource source(text.data(), text.size());
    pager(source);
    return script.Screens();
}

TEST(Pager, ShowsAPageAndTheStatusLine)
{
    std::vector<test::Screen> screens = page(numbered_lines(20), {});
    const test::Screen& screen = screens.at(0);
    EXPECT_EQ(trimmed(screen.Row(0)), "line 0");
    EXPECT_EQ(trimmed(screen.Row(8)), "line 8");
    // Lines 0 to 8 of 20: 9 * 100 / 20 = 45 percent.
    EXPECT_EQ(trimmed(screen.Row(9)), "0 - 8  45%");
    // Screen positions are given as column, then row: this is the start of the status line.
    EXPECT_EQ(screen.Foreground(0, 9), BLACK);
    EXPECT_EQ(screen.Background(0, 9), LIGHT_GRAY);
    EXPECT_EQ(screen.Foreground(0, 0), WHITE);
    EXPECT_EQ(screen.Background(0, 0), BLACK);
}

TEST(Pager, TextIsShownInScreenLines)
{
    // On 40 columns the 50 characters take two rows, 40 and 10, so four lines of text fill five
    // screen lines. The status line counts those, hence "0 - 4".
    std::string text = std::string(50, 'x') + "\n";
    // The explicit length of 10 keeps the part after the zero byte, where a plain C string would
    // end.
    text += std::string("zero\0byte\n", 10);
    text += "tab\there\x01\n";
    text += "no newline at the end";
    std::vector<test::Screen> screens = page(text, {});
    const test::Screen& screen = screens.at(0);
    EXPECT_EQ(screen.Row(0), std::string(40, 'x'));
    EXPECT_EQ(trimmed(screen.Row(1)), std::string(10, 'x'));
    EXPECT_EQ(trimmed(screen.Row(2)), "zero byte");
    EXPECT_EQ(trimmed(screen.Row(3)), "tab.here.");
    EXPECT_EQ(trimmed(screen.Row(4)), "no newline at the end");
    EXPECT_EQ(trimmed(screen.Row(5)), "");
    EXPECT_EQ(trimmed(screen.Row(9)), "0 - 4  100%");
}

TEST(Pager, KeysMoveTheTopLine)
{
    using test::Char;
    // With top line t and n lines, the last line shown is t + 8 or n - 1, whichever is smaller,
    // and the percentage is (last + 1) * 100 / n. For "k and K" the page down goes to 9 and the
    // two keys back to 7: 7 + 8 = 15, and 16 * 100 / 20 = 80. The highest top line for 20 lines is
    // 20 - 9 = 11, so a second page down stops there and not at 18.
    struct KeyCase {
        const char* name;
        int lines;
        std::vector<Key> keys;
        const char* status; // after the keys
    } cases[] = {
        {"down", 20, {test::kDown}, "1 - 9  50%"},
        {"enter", 20, {test::kEnter}, "1 - 9  50%"},
        {"j and J", 20, {Char('j'), Char('J')}, "2 - 10  55%"},
        {"k and K", 20, {test::kPageDown, Char('k'), Char('K')}, "7 - 15  80%"},
        {"up", 20, {test::kDown, test::kUp}, "0 - 8  45%"},
        {"page down", 30, {test::kPageDown}, "9 - 17  60%"},
        {"page up", 30, {test::kPageDown, test::kPageDown, test::kPageUp}, "9 - 17  60%"},
        // The top line stops where the last page is full.
        {"page down to the end", 20, {test::kPageDown, test::kPageDown}, "11 - 19  100%"},
        {"end", 20, {test::kEnd}, "11 - 19  100%"},
        {"home", 20, {test::kEnd, test::kHome}, "0 - 8  45%"},
        {"end on a short text", 5, {test::kEnd, test::kDown}, "0 - 4  100%"},
        {"other keys", 20, {Char('x'), test::kLeft}, "0 - 8  45%"},
    };
    for (const KeyCase& c : cases) {
        std::vector<test::Screen> screens = page(numbered_lines(c.lines), c.keys);
        EXPECT_EQ(trimmed(screens.back().Row(9)), c.status) << c.name;
        // stoul() stops at the blank after the first number, so this is the top line the status
        // claims; row 0 must really show it.
        size_t top = std::stoul(screens.back().Row(9));
        EXPECT_EQ(trimmed(screens.back().Row(0)), "line " + std::to_string(top)) << c.name;
    }
}

TEST(Pager, KeysThatChangeNothingDoNotRedraw)
{
    std::vector<test::Screen> screens =
        page(numbered_lines(20), {test::kUp, test::kHome, test::Char('x'), test::kDown});
    // Four keys and the closing "q". Screen i is taken before key i is handled, so it shows what
    // key i - 1 did: screens 1 to 3 follow the keys without effect, and screen 4 follows the down
    // key.
    ASSERT_EQ(screens.size(), 5u);
    for (size_t i = 1; i < 4; i++)
        EXPECT_EQ(screens[i].outputs, screens[0].outputs) << i;
    EXPECT_GT(screens[4].outputs, screens[3].outputs);
}

TEST(Pager, ShowsAPreviousSyslogThatWraps)
{
    // 14 bytes from position 10 of 16: "three\n" continues at the start.
    test::Ring ring(16, 10, "one\ntwo\nthree\n");
    // Positions 10 to 15 take just "one\ntw"; the rest, "o\nthree\n", lies at 0 to 7. The second
    // line is thus put together from both ends of the ring.
    ConsoleScript script(40, 10);
    script.Add({test::kEscape});
    PreviousSyslogTextSource source(ring.Header());
    pager(source);
    EXPECT_EQ(trimmed(script.Last().Row(0)), "one");
    EXPECT_EQ(trimmed(script.Last().Row(1)), "two");
    EXPECT_EQ(trimmed(script.Last().Row(2)), "three");
    EXPECT_EQ(trimmed(script.Last().Row(3)), "");
}

TEST(Pager, EscapeAndAnEmptyText)
{
    ConsoleScript script(40, 10);
    script.Add({test::kEscape});
    DebugLogTextSource source("", 0);
    pager(source);
    // Even without any text the screen is drawn once before the key is read, and the percentage is
    // 100 although there is no line count to divide by.
    ASSERT_EQ(script.Screens().size(), 1u);
    EXPECT_EQ(trimmed(script.Last().Row(9)), "0 - 0  100%");
}

} // namespace

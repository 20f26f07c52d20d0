#include <gtest/gtest.h>

#include "firmware/Machine.h"
#include "loader/console.h"
#include "loader/platform.h"

namespace
{

// One input and the separate strings the firmware should receive for it. The name becomes part of
// the test's name, so it must be unique and made of letters and digits.
struct WriteCase {
    const char* name;
    std::string input;
    std::vector<std::u16string> strings;
};

class ConsoleWrite : public testing::TestWithParam<WriteCase>
{
};

} // namespace

TEST_P(ConsoleWrite, BecomesFirmwareStrings)
{
    const WriteCase& test = GetParam();
    sim::Machine machine;
    console_init();
    // Drops anything output during initialisation, so that only the write under test is compared.
    machine.Console().ClearOutputStrings();

    // The result counts the input bytes consumed, not the characters sent: "x\n" returns 2
    // although three characters go out.
    EXPECT_EQ(gConsoleNode->Write(test.input.data(), test.input.size()),
              (ssize_t)test.input.size());
    EXPECT_EQ(machine.Console().OutputStrings(), test.strings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleWrite,
    testing::Values(WriteCase{"OnePieceWithoutLineFeed", "abc", {u"abc"}},
                    WriteCase{"LineFeedEndsAString", "ab\ncd", {u"ab\r\n", u"cd"}},
                    WriteCase{"TrailingLineFeed", "x\n", {u"x\r\n"}},
                    WriteCase{"LineFeedsOnly", "\n\n", {u"\r\n", u"\r\n"}},
                    WriteCase{"NulSplitsAndIsDropped", std::string("ab\0cd", 5), {u"ab", u"cd"}},
                    WriteCase{"LeadingNulFlushesAnEmptyString", std::string("\0a", 2), {u"", u"a"}},
                    // Spaces up to the next multiple of eight columns.
                    WriteCase{"TabsBecomeSpaces",
                              "\tab\tc\td\n\t",
                              {u"        ab", u"      c", u"       d\r\n", u"        "}},
                    WriteCase{"Utf8BecomesUcs2", "\xc3\xa9\xe2\x96\xb2\x7f", {u"\u00e9\u25b2\x7f"}},
                    // Stray continuation bytes, a sequence cut short, an
                    // overlong form, a surrogate and a character beyond
                    // UCS-2 each give one "?".
                    WriteCase{"BadUtf8BecomesQuestionMarks",
                              "\x80"
                              "a"
                              "\xc3"
                              "b"
                              "\xe0\x80\xaf\xed\xa0\x80\xf0\x9f\x98\x80\xff",
                              {u"?a?b????"}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(Console, LongTextReachesTheScreenWhole)
{
    sim::Machine machine({.columns = 100, .rows = 40});
    console_init();
    std::string text(2500, 'x');
    // The marker at index 1500 falls on column 0 of row 15 with 100 columns, so a lost or doubled
    // character before it would move it.
    text[1500] = 'y';
    gConsoleNode->Write(text.data(), text.size());

    std::u16string printed;
    // The pieces are joined because the test does not fix how the text is divided, only that
    // nothing is missing.
    for (const std::u16string& piece : machine.Console().OutputStrings())
        printed += piece;
    EXPECT_EQ(printed, std::u16string(1500, u'x') + u'y' + std::u16string(999, u'x'));
    EXPECT_EQ(machine.Console().At(0, 15).character, u'y');
}

TEST(Console, CharacterSplitBetweenWritesIsDecodedWhole)
{
    sim::Machine machine;
    console_init();
    machine.Console().ClearOutputStrings();
    // The "a" goes out at once, while the two bytes of the unfinished character are held until the
    // next write supplies the third.
    gConsoleNode->Write("a\xe2\x96", 3);
    gConsoleNode->Write("\xbc", 1);
    EXPECT_EQ(machine.Console().OutputStrings(), (std::vector<std::u16string>{u"a", u"\u25bc"}));
}

TEST(Console, ReadingFails)
{
    sim::Machine machine;
    console_init();
    char buffer[4];
    EXPECT_EQ(gConsoleNode->Read(buffer, sizeof(buffer)), STATUS_ERROR);
}

namespace
{

// The modes offered by the firmware, with the index and size expected to be chosen. A third value
// of false in a mode marks it as unavailable.
struct ModeCase {
    const char* name;
    std::vector<sim::TextMode> modes;
    int32_t mode;
    int32_t width;
    int32_t height;
};

class ConsoleInit : public testing::TestWithParam<ModeCase>
{
};

} // namespace

TEST_P(ConsoleInit, ChoosesTheLastUsableMode)
{
    const ModeCase& test = GetParam();
    sim::Machine machine({.text_modes = test.modes});
    EXPECT_EQ(console_init(), STATUS_OK);
    EXPECT_EQ(machine.Console().CurrentMode(), test.mode);
    EXPECT_EQ(console_width(), test.width);
    EXPECT_EQ(console_height(), test.height);
    EXPECT_FALSE(machine.Console().CursorVisible());
    EXPECT_EQ(boot::stdout, gConsoleNode);
    EXPECT_EQ(boot::stdin, gConsoleNode);
    EXPECT_EQ(boot::stderr, gConsoleNode);
}

// The last usable mode wins, not the largest: 100 by 31 is chosen over 80 by 50, which has more
// cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleInit,
    testing::Values(ModeCase{"OnlyMode", {{80, 25}}, 0, 80, 25},
                    ModeCase{"LastWins", {{80, 25}, {80, 50}, {100, 31}}, 2, 100, 31},
                    ModeCase{
                        "UnavailableSkipped", {{80, 25}, {128, 40}, {80, 50, false}}, 1, 128, 40},
                    ModeCase{"EmptyModeSkipped", {{80, 25}, {0, 0}}, 0, 80, 25}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(ConsoleInit, NoUsableModeLeavesSizeZero)
{
    // Mode 0 exists for the firmware but reports itself unsupported.
    sim::Machine machine({.text_modes = {{80, 25}, {100, 31, false}}});
    // With a mode count of 0 there is nothing to choose from, so the current mode stays and the
    // size is reported as 0 by 0.
    machine.Console().Output()->Mode->MaxMode = 0;
    console_init();
    EXPECT_EQ(machine.Console().CurrentMode(), 0);
    EXPECT_EQ(console_width(), 0);
    EXPECT_EQ(console_height(), 0);
}

TEST(Console, OperationsReachTheScreen)
{
    sim::Machine machine;
    console_init();
    // Gives the clear something to remove; on an empty screen the check below would prove nothing.
    boot::printf("stale");
    console_clear_screen();
    EXPECT_EQ(machine.Console().Text(), "");

    console_set_color(YELLOW, BLUE);
    // The background is in the high four bits and the foreground in the low four: blue 1 and
    // yellow 14 give 0x1e.
    EXPECT_EQ(machine.Console().CurrentAttribute(), 0x1e);
    console_set_cursor(10, 3);
    boot::printf("%s-%d", "hi", 7);
    const sim::Cell& cell = machine.Console().At(10, 3);
    EXPECT_EQ(cell.character, u'h');
    EXPECT_EQ(cell.Foreground(), YELLOW);
    EXPECT_EQ(cell.Background(), BLUE);
    EXPECT_EQ(machine.Console().Row(3).substr(0, 14), "          hi-7");
    EXPECT_EQ(machine.Console().CursorColumn(), 14);

    console_show_cursor();
    EXPECT_TRUE(machine.Console().CursorVisible());
    console_hide_cursor();
    EXPECT_FALSE(machine.Console().CursorVisible());
}

// The foreground keeps four bits and the background three: 0x1f becomes 0xf and 0x12 becomes 2,
// together 0x2f.
TEST(Console, ColorsOutsideTheirRangeAreMasked)
{
    sim::Machine machine;
    console_init();
    console_set_color(0x1f, 0x12);
    EXPECT_EQ(machine.Console().CurrentAttribute(), 0x2f);
    // Bright backgrounds do not exist in a text attribute: dark grey is black.
    console_set_color(WHITE, DARK_GRAY);
    EXPECT_EQ(machine.Console().CurrentAttribute(), 0x0f);
}

TEST(Console, StdioWritesThroughTheConsole)
{
    sim::Machine machine;
    console_init();
    boot::puts("line");
    boot::putchar('c');
    std::string longText(600, 'z');
    // One printf call outputs at most 511 characters, and it returns that number, not the 600 the
    // full text would need.
    EXPECT_EQ(boot::printf("%s", longText.c_str()), 511);
    EXPECT_EQ(machine.Console().Row(0).substr(0, 5), "line ");
    EXPECT_EQ(machine.Console().Row(1).substr(0, 2), "cz");
    // 511 characters: "c" and 511 "z" fill six full rows and 32 more cells.
    EXPECT_EQ(machine.Console().CursorRow(), 7);
    EXPECT_EQ(machine.Console().CursorColumn(), 32);
}

TEST(Console, SwitchToTextModeRestoresTheChosenMode)
{
    sim::Machine machine({.text_modes = {{80, 25}, {100, 31}}});
    console_init();
    console_set_color(WHITE, RED);
    boot::printf("logo");
    // Changes the mode on the machine directly, without the console code knowing, so the switch
    // below has to set mode 1 again itself.
    machine.Console().SetMode(0);

    platform_switch_to_text_mode();
    EXPECT_EQ(machine.Console().CurrentMode(), 1);
    EXPECT_EQ(machine.Console().Text(), "");
    // The white on red set earlier is gone too: 0x07 is light grey on black.
    EXPECT_EQ(machine.Console().CurrentAttribute(), 0x07);
}

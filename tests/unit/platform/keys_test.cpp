/*
 * Pushes keys into the simulated console and checks how the loader reads them in two ways.
 * console_wait_for_key blocks and turns one key into one int, while console_check_boot_keys polls
 * a few times and turns the keys into boot option bits. PendingKeys() then shows how many keys a
 * call left in the queue.
 */
#include <gtest/gtest.h>

#include "firmware/Machine.h"
#include "loader/console.h"
#include "loader/platform.h"

namespace
{

// A nonzero character is the result as it is; the scan code counts when the character is 0.
struct KeyCase {
    char16_t character;
    uint16_t scanCode;
    int expected;
};

class WaitForKey : public testing::TestWithParam<KeyCase>
{
};

} // namespace

TEST_P(WaitForKey, TranslatesTheKey)
{
    sim::Machine machine;
    machine.Console().PushKey(GetParam().character, GetParam().scanCode);
    EXPECT_EQ(console_wait_for_key(), GetParam().expected);
    EXPECT_EQ(machine.Console().PendingKeys(), 0u);
}

// Scan codes without a translation, such as 0x07 or 0xffff, give 0 but still use up the key. 0x17
// gives 0x1b, the same value as the escape character below.
INSTANTIATE_TEST_SUITE_P(
    ScanCodes, WaitForKey,
    testing::Values(KeyCase{0, 0x01, CONSOLE_KEY_UP}, KeyCase{0, 0x02, CONSOLE_KEY_DOWN},
                    KeyCase{0, 0x03, CONSOLE_KEY_RIGHT}, KeyCase{0, 0x04, (int)0x40000002},
                    KeyCase{0, 0x05, CONSOLE_KEY_HOME}, KeyCase{0, 0x06, CONSOLE_KEY_END},
                    KeyCase{0, 0x07, 0}, KeyCase{0, 0x08, 0}, KeyCase{0, 0x09, CONSOLE_KEY_PAGE_UP},
                    KeyCase{0, 0x0a, CONSOLE_KEY_PAGE_DOWN}, KeyCase{0, 0x0b, 0},
                    KeyCase{0, 0x16, 0}, KeyCase{0, 0x17, 0x1b}, KeyCase{0, 0x18, 0},
                    KeyCase{0, 0x00, 0}, KeyCase{0, 0xffff, 0}));

// Characters are widened without a sign: 0xffff comes back as 65535, not -1.
INSTANTIATE_TEST_SUITE_P(Characters, WaitForKey,
                         testing::Values(KeyCase{u'a', 0, 'a'}, KeyCase{u' ', 0, ' '},
                                         KeyCase{u'\r', 0, '\r'}, KeyCase{u'\x1b', 0, 0x1b},
                                         KeyCase{u'\u00e9', 0, 0xe9}, KeyCase{u'\uffff', 0, 0xffff},
                                         // A character wins over a scan code.
                                         KeyCase{u'x', 0x01, 'x'}));

TEST(WaitForKeyQueue, WaitsUntilAKeyComes)
{
    sim::Machine machine;
    int waits = 0;
    // Called when a wait finds the queue empty. It has to push a key, or the machine halts as in
    // the next test.
    machine.Console().OnKeyWait([&] {
        waits++;
        EXPECT_EQ(console_width(), 80);
        machine.Console().PushText("q");
    });
    console_init();
    EXPECT_EQ(console_wait_for_key(), 'q');
    EXPECT_EQ(waits, 1);
}

TEST(WaitForKeyQueue, EmptyQueueEndsTheSimulation)
{
    sim::Machine machine;
    machine.Console().PushText("ab");
    EXPECT_EQ(console_wait_for_key(), 'a');
    EXPECT_EQ(console_wait_for_key(), 'b');
    // An empty queue with no callback throws, so a missing key cannot hang the test run.
    EXPECT_THROW(console_wait_for_key(), sim::MachineHalted);
}

namespace
{

// The keys are efi_input_key values, so the scan code comes first: {0x17, 0} is a scan code and
// {0, u' '} a character. KeyCase and PushKey take them the other way round. left is the number of
// keys still queued afterwards.
struct BootKeysCase {
    const char* name;
    std::vector<efi_input_key> keys;
    uint32 options;
    size_t left;
};

class BootKeys : public testing::TestWithParam<BootKeysCase>
{
};

} // namespace

TEST_P(BootKeys, ReadsAtMostThreeKeys)
{
    sim::Machine machine;
    for (const efi_input_key& key : GetParam().keys)
        machine.Console().PushKey(key.UnicodeChar, key.ScanCode);
    EXPECT_EQ(console_check_boot_keys(), GetParam().options);
    EXPECT_EQ(machine.Console().PendingKeys(), GetParam().left);
}

// Reading stops at the first key that decides, which leaves the later ones queued. In
// FourthKeyTooLate a, b and c use up the three tries, so the blank stays behind and no option is
// set.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootKeys,
    testing::Values(
        BootKeysCase{"Escape", {{0x17, 0}}, BOOT_OPTION_TEXT_CONSOLE, 0},
        BootKeysCase{"Space", {{0, u' '}}, BOOT_OPTION_SHOW_MENU, 0},
        BootKeysCase{"OtherKeySkipped", {{0, u'x'}, {0, u' '}}, BOOT_OPTION_SHOW_MENU, 0},
        BootKeysCase{"EscapeCharacterIsNotEscape", {{0, u'\x1b'}}, 0, 0},
        BootKeysCase{"EscapeWithCharacterIsNotEscape", {{0x17, u'e'}}, 0, 0},
        BootKeysCase{"FirstDecides", {{0, u' '}, {0x17, 0}}, BOOT_OPTION_SHOW_MENU, 1},
        BootKeysCase{"FourthKeyTooLate", {{0, u'a'}, {0, u'b'}, {0, u'c'}, {0, u' '}}, 0, 1},
        BootKeysCase{"NoKey", {}, 0, 0}),
    [](const testing::TestParamInfo<BootKeysCase>& info) { return info.param.name; });

TEST(BootKeys, WaitsAHundredMillisecondsPerTry)
{
    sim::Machine machine;
    EXPECT_EQ(console_check_boot_keys(), 0u);
    // Three tries without a key, 100000 microseconds apiece.
    EXPECT_EQ(machine.ClockMicroseconds(), 300000u);

    machine.Console().PushKey(u' ');
    uint64_t start = machine.ClockMicroseconds();
    console_check_boot_keys();
    // The wait comes even when a key is already queued, but the first key decides and the other
    // two tries are dropped.
    EXPECT_EQ(machine.ClockMicroseconds() - start, 100000u);
}

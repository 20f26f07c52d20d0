#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/Machine.h"
#include "loader/console.h"
#include "loader/platform.h"
#include "platform/efi/boot_keys.h"
#include "platform/efi/efi_platform.h"
#include "support/BootKeyCases.h"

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

using test::BootKeysCase;
using test::TimedKey;

class BootKeys : public testing::TestWithParam<BootKeysCase>
{
};

// The window as efi_main opens it, with the machine's clock already past 0.
uint64_t open_window(sim::Machine& machine, const BootKeysCase& keysCase)
{
    kBootServices->Stall(1234);
    const uint64_t start = machine.ClockMicroseconds();
    for (const efi_input_key& key : keysCase.keys)
        machine.Console().PushKey(key.UnicodeChar, key.ScanCode);
    for (const TimedKey& key : keysCase.later)
        machine.Console().PushKeyAt(start + key.at, key.key.UnicodeChar, key.key.ScanCode);
    boot_keys_start();
    return start;
}

std::vector<uint64_t> reads_since(sim::Machine& machine, uint64_t start)
{
    std::vector<uint64_t> reads;
    for (uint64_t at : machine.Console().KeyReadTimes())
        reads.push_back(at - start);
    return reads;
}

} // namespace

// Work done meanwhile takes the firmware's time in stalls: none, less than
// one interval, more than the window.
TEST_P(BootKeys, ReadAtTheirTimesWhileWorkRuns)
{
    for (uint64_t work : {0, 130000, 450000}) {
        sim::Machine machine;
        const uint64_t start = open_window(machine, GetParam());
        if (work != 0)
            kBootServices->Stall(work);
        // Whether the boot options would still wait: open until the last read.
        EXPECT_EQ(platform_boot_options_pending(), work < GetParam().reads.back()) << work;
        EXPECT_EQ(platform_boot_options(), GetParam().options) << work;
        EXPECT_FALSE(platform_boot_options_pending());
        EXPECT_EQ(machine.Console().PendingKeys(), GetParam().left) << work;
        EXPECT_EQ(reads_since(machine, start), GetParam().reads) << work;
        // The wait ends with the window, or at once when the work took longer.
        EXPECT_EQ(machine.ClockMicroseconds() - start,
                  std::max<uint64_t>(work, GetParam().reads.back()))
            << work;
        // Asked again, and time passes: the same bits, no further read.
        EXPECT_EQ(platform_boot_options(), GetParam().options);
        kBootServices->Stall(500000);
        EXPECT_EQ(machine.Console().KeyReadTimes().size(), GetParam().reads.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootKeys, testing::ValuesIn(test::boot_key_cases()),
                         [](const testing::TestParamInfo<BootKeysCase>& info) {
                             return info.param.name;
                         });

TEST(BootKeys, WithoutAWindowNoOptionsAndNoRead)
{
    sim::Machine machine;
    machine.Console().PushKey(u' ');
    EXPECT_EQ(platform_boot_options(), 0u);
    EXPECT_TRUE(machine.Console().KeyReadTimes().empty());
}

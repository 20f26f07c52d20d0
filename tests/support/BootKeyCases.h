// The keys held at start, and pressed while the boot keys are read, with the
// boot options each sequence gives and what the window reads of it.
#ifndef TESTS_SUPPORT_BOOT_KEY_CASES_H
#define TESTS_SUPPORT_BOOT_KEY_CASES_H

#include <cstdint>
#include <vector>

#include "loader/platform.h"
#include "platform/efi/uefi/simple_text.h"

namespace test
{

struct TimedKey {
    uint64_t at; // microseconds after the window opened
    efi_input_key key;
};

struct BootKeysCase {
    const char* name;
    std::vector<efi_input_key> keys;
    uint32 options;
    size_t left;
    // The firmware's clock at each read, from the window's opening.
    std::vector<uint64_t> reads;
    // Keys that arrive during the window.
    std::vector<TimedKey> later = {};
};

const std::vector<uint64_t> kAllReads = {100000, 200000, 300000};

inline std::vector<BootKeysCase> boot_key_cases()
{
    return {
        BootKeysCase{"Escape", {{0x17, 0}}, BOOT_OPTION_TEXT_CONSOLE, 0, {100000}},
        BootKeysCase{"Space", {{0, u' '}}, BOOT_OPTION_SHOW_MENU, 0, {100000}},
        BootKeysCase{
            "OtherKeySkipped", {{0, u'x'}, {0, u' '}}, BOOT_OPTION_SHOW_MENU, 0, {100000, 200000}},
        BootKeysCase{"EscapeCharacterIsNotEscape", {{0, u'\x1b'}}, 0, 0, kAllReads},
        BootKeysCase{"EscapeWithCharacterIsNotEscape", {{0x17, u'e'}}, 0, 0, kAllReads},
        BootKeysCase{"FirstDecides", {{0, u' '}, {0x17, 0}}, BOOT_OPTION_SHOW_MENU, 1, {100000}},
        BootKeysCase{
            "FourthKeyTooLate", {{0, u'a'}, {0, u'b'}, {0, u'c'}, {0, u' '}}, 0, 1, kAllReads},
        BootKeysCase{"NoKey", {}, 0, 0, kAllReads},
        // A key read only at its due time: one that comes just after a read
        // waits for the next, one after the last read is left for the menu.
        BootKeysCase{"SpaceAfterTheFirstRead",
                     {},
                     BOOT_OPTION_SHOW_MENU,
                     0,
                     {100000, 200000},
                     {{100001, {0, u' '}}}},
        BootKeysCase{"EscapeAtTheLastRead",
                     {},
                     BOOT_OPTION_TEXT_CONSOLE,
                     0,
                     kAllReads,
                     {{300000, {0x17, 0}}}},
        BootKeysCase{"SpaceAfterTheLastRead", {}, 0, 1, kAllReads, {{300001, {0, u' '}}}},
        BootKeysCase{"TwoLateKeysEachTakeARead",
                     {},
                     0,
                     1,
                     kAllReads,
                     {{150000, {0, u'a'}}, {160000, {0, u'b'}}, {170000, {0, u' '}}}}};
}

} // namespace test

#endif

// The demo's translation of terminal input into firmware keys.
#include "host/TerminalKeys.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The decoder returns how many bytes it used, and 0 asks for more input. A lone escape byte is the
// Escape key, but escape with "[" is an unfinished sequence. Bytes after a complete key stay
// unread: "ab" uses 1 and gives a.
TEST(TerminalKeys, DecodesSequencesAndCharacters)
{
    struct KeyCase {
        std::string bytes;
        size_t used;
        uint16_t scanCode;
        char16_t character;
    } cases[] = {
        {"\x1b[A", 3, SCAN_UP, 0},
        {"\x1b[B", 3, SCAN_DOWN, 0},
        {"\x1b[C", 3, SCAN_RIGHT, 0},
        {"\x1b[D", 3, SCAN_LEFT, 0},
        {"\x1bOH", 3, SCAN_HOME, 0},
        {"\x1b[F", 3, SCAN_END, 0},
        {"\x1b[5~", 4, SCAN_PAGE_UP, 0},
        {"\x1b[6~x", 4, SCAN_PAGE_DOWN, 0},
        {"\x1b[3~", 4, SCAN_DELETE, 0},
        {"\x1b", 1, SCAN_ESC, 0},
        {"\x1bx", 1, SCAN_ESC, 0},
        {"\x1b[1;5A", 6, SCAN_NULL, 0}, // unknown: swallowed, no key
        {"\x1b[", 0, SCAN_NULL, 0},     // incomplete
        {"\r", 1, SCAN_NULL, u'\r'},
        {"\n", 1, SCAN_NULL, u'\r'},
        {"\x7f", 1, SCAN_NULL, u'\b'},
        {"\t", 1, SCAN_NULL, u'\t'},
        {"ab", 1, SCAN_NULL, u'a'},
        {"\xc3\xa4", 2, SCAN_NULL, u'\u00e4'},
        {"\xe2\x82\xac", 3, SCAN_NULL, u'\u20ac'},
        {"\xe2\x82", 0, SCAN_NULL, 0},
    };
    for (const KeyCase& c : cases) {
        efi_input_key key = {SCAN_NULL, 0};
        size_t used = host::decode_terminal_key(c.bytes.data(), c.bytes.size(), &key);
        EXPECT_EQ(used, c.used) << c.bytes;
        // With nothing used there is no key to compare. An unknown sequence does use its bytes, so
        // it is checked and must give neither a scan code nor a character.
        if (used > 0) {
            EXPECT_EQ(key.ScanCode, c.scanCode) << c.bytes;
            EXPECT_EQ(key.UnicodeChar, c.character) << c.bytes;
        }
    }
}

} // namespace

/*
 * Turns the bytes at the front of a buffer into one firmware key and tells how many it used.
 * Escape sequences are first measured, then looked up whole in a table; Enter and backspace are
 * translated, and everything else is decoded as UTF-8. No state is kept between calls: on 0 the
 * caller must keep the bytes and call again with more behind them.
 */
#include "host/TerminalKeys.h"

namespace host
{

namespace
{

struct Sequence {
    const char* text;
    uint16_t scanCode;
};

// What common terminals send for the keys without a character.
const Sequence kSequences[] = {
    {"\x1b[A", SCAN_UP},     {"\x1b[B", SCAN_DOWN},     {"\x1b[C", SCAN_RIGHT},
    {"\x1b[D", SCAN_LEFT},   {"\x1b[H", SCAN_HOME},     {"\x1b[F", SCAN_END},
    {"\x1bOA", SCAN_UP},     {"\x1bOB", SCAN_DOWN},     {"\x1bOC", SCAN_RIGHT},
    {"\x1bOD", SCAN_LEFT},   {"\x1bOH", SCAN_HOME},     {"\x1bOF", SCAN_END},
    {"\x1b[1~", SCAN_HOME},  {"\x1b[2~", SCAN_INSERT},  {"\x1b[3~", SCAN_DELETE},
    {"\x1b[4~", SCAN_END},   {"\x1b[5~", SCAN_PAGE_UP}, {"\x1b[6~", SCAN_PAGE_DOWN},
    {"\x1b[7~", SCAN_HOME},  {"\x1b[8~", SCAN_END},     {"\x1bOP", SCAN_F1},
    {"\x1bOQ", SCAN_F1 + 1}, {"\x1bOR", SCAN_F1 + 2},   {"\x1bOS", SCAN_F1 + 3},
};

// Length of an escape sequence: ESC [ parameters final, or ESC O final;
// 0 when incomplete.
size_t sequence_length(const char* bytes, size_t length)
{
    // The shortest sequences, such as ESC [ A, have three bytes.
    if (length < 3)
        return 0;
    if (bytes[1] == 'O')
        return 3;
    for (size_t i = 2; i < length; i++) {
        unsigned char c = bytes[i];
        // This range holds the final bytes; digits and semicolons lie below it. In ESC [ 3 ~ the
        // loop passes '3' (0x33) and stops at '~' (0x7e), giving length 4.
        if (c >= 0x40 && c <= 0x7e)
            return i + 1;
    }
    return 0;
}

size_t decode_utf8(const unsigned char* bytes, size_t length, char16_t* character)
{
    size_t count;
    char32_t value;
    if (bytes[0] < 0x80) {
        *character = bytes[0];
        return 1;
    } else if ((bytes[0] & 0xe0) == 0xc0) {
        count = 2;
        value = bytes[0] & 0x1f;
    } else if ((bytes[0] & 0xf0) == 0xe0) {
        count = 3;
        value = bytes[0] & 0x0f;
    } else if ((bytes[0] & 0xf8) == 0xf0) {
        count = 4;
        value = bytes[0] & 0x07;
    } else {
        *character = u'?';
        // A byte that cannot start a character still uses one byte, so the caller moves on.
        return 1;
    }
    if (length < count)
        return 0;
    // Each further byte adds six bits: E2 82 AC goes from 0x02 over 0x82 to 0x20AC.
    for (size_t i = 1; i < count; i++)
        value = value << 6 | (bytes[i] & 0x3f);
    // The firmware's keys are UCS-2.
    *character = value <= 0xffff ? (char16_t)value : u'?';
    return count;
}

} // namespace

size_t decode_terminal_key(const char* bytes, size_t length, efi_input_key* key)
{
    if (length == 0)
        return 0;
    *key = {SCAN_NULL, 0};

    if (bytes[0] == '\x1b') {
        // Alt with a letter commonly arrives as ESC and the letter; it becomes Escape, and the
        // letter is left for the next call.
        if (length == 1 || (bytes[1] != '[' && bytes[1] != 'O')) {
            key->ScanCode = SCAN_ESC;
            return 1;
        }
        size_t used = sequence_length(bytes, length);
        if (used == 0)
            return 0;
        for (const Sequence& sequence : kSequences) {
            size_t i = 0;
            while (i < used && sequence.text[i] == bytes[i])
                i++;
            // Sequence and table text must end together. ESC [ 1 ; 5 A matches no entry.
            if (i == used && sequence.text[i] == '\0') {
                key->ScanCode = sequence.scanCode;
                return used;
            }
        }
        // Unknown sequences are swallowed whole; they are no key.
        return used;
    }

    switch (bytes[0]) {
    case '\n':
    case '\r':
        key->UnicodeChar = u'\r';
        return 1;
    // Many terminals send DEL for the backspace key.
    case 0x7f:
        key->UnicodeChar = u'\b';
        return 1;
    default:
        return decode_utf8((const unsigned char*)bytes, length, &key->UnicodeChar);
    }
}

} // namespace host

/*
 * Converts UTF-16 to UTF-8 one character at a time, joining surrogate pairs before encoding.
 * Output stays terminated even when the conversion stops early.
 */
#include "partitioning/efi_gpt/utf8.h"

#include <string.h>

static bool is_high_surrogate(uint32 unit)
{
    return unit >= 0xd800 && unit <= 0xdbff;
}

static bool is_low_surrogate(uint32 unit)
{
    return unit >= 0xdc00 && unit <= 0xdfff;
}

// Encodes one code point; returns the number of bytes.
static size_t encode(uint32 c, char* bytes)
{
    // Each range takes the shortest form; U+00E9 becomes the two bytes c3 a9.
    if (c < 0x80) {
        bytes[0] = c;
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = 0xc0 | (c >> 6);
        bytes[1] = 0x80 | (c & 0x3f);
        return 2;
    }
    if (c < 0x10000) {
        bytes[0] = 0xe0 | (c >> 12);
        bytes[1] = 0x80 | ((c >> 6) & 0x3f);
        bytes[2] = 0x80 | (c & 0x3f);
        return 3;
    }
    bytes[0] = 0xf0 | (c >> 18);
    bytes[1] = 0x80 | ((c >> 12) & 0x3f);
    bytes[2] = 0x80 | ((c >> 6) & 0x3f);
    bytes[3] = 0x80 | (c & 0x3f);
    return 4;
}

size_t to_utf8(const uint16* name, size_t length, char* buffer, size_t bufferSize)
{
    if (bufferSize == 0)
        return 0;

    size_t written = 0;
    for (size_t i = 0; i < length && name[i] != 0; i++) {
        uint32 c = name[i];
        if (is_high_surrogate(c)) {
            if (i + 1 >= length || !is_low_surrogate(name[i + 1]))
                break;
            // Each half carries 10 bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            c = 0x10000 + ((c - 0xd800) << 10) + (name[i + 1] - 0xdc00);
            // Skips the low half, which would otherwise look unpaired in the next round.
            i++;
        } else if (is_low_surrogate(c)) {
            break;
        }

        char bytes[4];
        size_t count = encode(c, bytes);
        // The subtraction cannot wrap, since a size of 0 has returned above.
        if (written + count > bufferSize - 1)
            break;
        memcpy(buffer + written, bytes, count);
        written += count;
    }
    buffer[written] = '\0';
    return written + 1;
}

/*
 * Translates between the names stored in directory entries and the strings the loader uses.
 * Reading has two routes: UTF-16 long names are encoded again as UTF-8, while 8.3 names are
 * trimmed and joined with a dot. Writing accepts the 8.3 form alone and checks the whole name
 * before it touches the entry. No state is kept between calls.
 */
#include "Names.h"

#include <string.h>

namespace FATFS
{

namespace
{

bool append(char*& out, const char* end, const uint8* bytes, size_t count)
{
    // Refusing an exact fit keeps a byte free for the terminator: with 4 bytes left, 3 can be
    // added but not 4.
    if ((size_t)(end - out) <= count)
        return false;
    memcpy(out, bytes, count);
    out += count;
    return true;
}

bool is_high_surrogate(uint32 unit)
{
    return unit >= 0xd800 && unit < 0xdc00;
}

bool is_low_surrogate(uint32 unit)
{
    return unit >= 0xdc00 && unit < 0xe000;
}

size_t trimmed_length(const char* text, size_t length)
{
    while (length > 0 && text[length - 1] == ' ')
        length--;
    return length;
}

// Short names are stored in upper case; only ASCII letters change.
void copy_in_case(char* out, const char* in, size_t length, bool lower)
{
    for (size_t i = 0; i < length; i++)
        out[i] = lower && in[i] >= 'A' && in[i] <= 'Z' ? (char)(in[i] - 'A' + 'a') : in[i];
}

bool is_short_name_character(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
        return true;
    // strchr also finds the terminator of its string, so zero is ruled out first. Lower-case
    // letters and dots fail here, which makes a name with a second dot unsupported.
    return c != '\0' && strchr("*!#$%&'()-@^_`{}~", c) != nullptr;
}

} // namespace

bool long_name_to_utf8(const uint16* units, uint32 count, char* buffer, size_t bufferSize)
{
    char* out = buffer;
    const char* end = buffer + bufferSize;
    for (uint32 i = 0; i < count; i++) {
        uint32 c = units[i];
        if (is_low_surrogate(c))
            return false;
        if (is_high_surrogate(c)) {
            if (i + 1 >= count || !is_low_surrogate(units[i + 1]))
                return false;
            // The pair 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. The increment steps
            // over the low half, which is used up here.
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        }
        uint8 bytes[4];
        size_t length;
        if (c < 0x80) {
            bytes[0] = (uint8)c;
            length = 1;
        } else if (c < 0x800) {
            bytes[0] = (uint8)(0xc0 | (c >> 6));
            bytes[1] = (uint8)(0x80 | (c & 0x3f));
            length = 2;
        } else if (c < 0x10000) {
            bytes[0] = (uint8)(0xe0 | (c >> 12));
            bytes[1] = (uint8)(0x80 | ((c >> 6) & 0x3f));
            bytes[2] = (uint8)(0x80 | (c & 0x3f));
            length = 3;
        } else {
            bytes[0] = (uint8)(0xf0 | (c >> 18));
            bytes[1] = (uint8)(0x80 | ((c >> 12) & 0x3f));
            bytes[2] = (uint8)(0x80 | ((c >> 6) & 0x3f));
            bytes[3] = (uint8)(0x80 | (c & 0x3f));
            length = 4;
        }
        // On failure the buffer may hold an unterminated part of the name; Directory::GetNextEntry
        // then overwrites it with the short name.
        if (!append(out, end, bytes, length))
            return false;
    }
    // append() leaves a byte free, so this catches a buffer of size 0.
    if (out >= end)
        return false;
    *out = '\0';
    return true;
}

void short_name_to_string(const dir_entry& entry, char* buffer)
{
    size_t baseLength = trimmed_length(entry.name, sizeof(entry.name));
    copy_in_case(buffer, entry.name, baseLength, (entry.name_case & FAT_CASE_LOWER_BASE) != 0);
    size_t extensionLength = trimmed_length(entry.extension, sizeof(entry.extension));
    if (extensionLength > 0) {
        // "README" and "TXT" become "README.TXT"; a blank extension gets no dot.
        buffer[baseLength++] = '.';
        copy_in_case(buffer + baseLength, entry.extension, extensionLength,
                     (entry.name_case & FAT_CASE_LOWER_EXTENSION) != 0);
    }
    buffer[baseLength + extensionLength] = '\0';
}

status_t string_to_short_name(const char* name, dir_entry& entry)
{
    const char* dot = strchr(name, '.');
    size_t baseLength = trimmed_length(name, dot != nullptr ? (size_t)(dot - name) : strlen(name));
    const char* extension = dot != nullptr ? dot + 1 : "";
    size_t extensionLength = trimmed_length(extension, strlen(extension));
    // An all-blank base would make an entry that no FAT reader accepts.
    if (baseLength == 0 || baseLength > sizeof(entry.name) ||
        extensionLength > sizeof(entry.extension))
        return STATUS_UNSUPPORTED;
    for (size_t i = 0; i < baseLength; i++) {
        if (!is_short_name_character(name[i]))
            return STATUS_UNSUPPORTED;
    }
    for (size_t i = 0; i < extensionLength; i++) {
        if (!is_short_name_character(extension[i]))
            return STATUS_UNSUPPORTED;
    }
    // Padding goes in before the text, so "KERNEL.IMG" is stored as "KERNEL" with two blanks,
    // followed by "IMG".
    memset(entry.name, ' ', sizeof(entry.name));
    memset(entry.extension, ' ', sizeof(entry.extension));
    memcpy(entry.name, name, baseLength);
    memcpy(entry.extension, extension, extensionLength);
    return STATUS_OK;
}

} // namespace FATFS

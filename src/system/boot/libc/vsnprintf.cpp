// Formatted output into memory: the conversions the loader's messages use
// (d i u o x X c s p g %), the length modifiers hh h l ll z j t, the flags
// - + space # 0, and width and precision, also given as *.
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "FormatOutput.h"

using namespace format;

namespace format
{

// Writes one field in the order spaces, prefix, zeros, digits, spaces, with the spaces on one side
// only. Zero padding is turned into extra zeros behind the prefix, so the sign stays in front: -42
// with "%08d" has length 3 and padding 5 and becomes "-0000042". kLeft overrides kZeroPad, since
// zeros after the digits would change the number.
void emit_field(FormatOutput& out, const Conversion& conversion, const char* prefix,
                const char* digits, size_t digitCount, size_t zeros)
{
    const size_t prefixLength = strlen(prefix);
    size_t length = prefixLength + zeros + digitCount;
    size_t padding = (size_t)conversion.width > length ? conversion.width - length : 0;
    if ((conversion.flags & (kLeft | kZeroPad)) == kZeroPad) {
        zeros += padding;
        padding = 0;
    }
    if ((conversion.flags & kLeft) == 0)
        out.Repeat(' ', padding);
    out.Write(prefix, prefixLength);
    out.Repeat('0', zeros);
    out.Write(digits, digitCount);
    if ((conversion.flags & kLeft) != 0)
        out.Repeat(' ', padding);
}

} // namespace format

namespace
{

// `value` is the magnitude and `negative` carries the sign, so one digit loop serves signed and
// unsigned types. `conversion` is a copy, which lets the flags be changed here without touching
// the caller's.
void format_integer(FormatOutput& out, Conversion conversion, uint64_t value, bool negative,
                    char type)
{
    const unsigned base = type == 'o' ? 8 : (type == 'x' || type == 'X' || type == 'p') ? 16 : 10;
    const char* digitSet = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    // The longest case is a 64-bit value in octal, with 22 digits.
    char buffer[24];
    size_t count = 0;
    // Precision 0 with the value 0 prints no digits at all.
    if (value != 0 || conversion.precision != 0) {
        do {
            // Digits come out lowest first, so the buffer is filled from its end backwards.
            // `count` then gives both their number and, from the end, their start.
            buffer[sizeof(buffer) - ++count] = digitSet[value % base];
            value /= base;
        } while (value != 0);
    }
    // Taken from the digits because the loop has reduced `value` to 0 by now. It keeps "%#x" from
    // putting "0x" before a zero.
    const bool isZero = count == 0 || (count == 1 && buffer[sizeof(buffer) - 1] == '0');

    const char* prefix = "";
    if (negative)
        prefix = "-";
    else if (type == 'd' || type == 'i')
        prefix = (conversion.flags & kPlus) ? "+" : (conversion.flags & kSpace) ? " " : "";
    else if (type == 'p' || ((conversion.flags & kAlternate) && !isZero && base == 16))
        prefix = type == 'X' ? "0X" : "0x";

    size_t zeros = 0;
    // Precision is a minimum digit count: "%.5d" with 42 has count 2 and gets 3 zeros. A given
    // precision also turns off the 0 flag, so any remaining width is filled with spaces.
    if (conversion.precision >= 0) {
        if ((size_t)conversion.precision > count)
            zeros = conversion.precision - count;
        conversion.flags &= ~kZeroPad;
    }
    // The alternate octal form makes sure the number starts with a 0.
    if (type == 'o' && (conversion.flags & kAlternate) && zeros == 0 &&
        (count == 0 || buffer[sizeof(buffer) - count] != '0'))
        zeros = 1;

    // The octal case shows the parts together: "%#o" with 8 has the digits "10" and one zero, and
    // prints "010".
    emit_field(out, conversion, prefix, buffer + sizeof(buffer) - count, count, zeros);
}

void format_string(FormatOutput& out, Conversion conversion, const char* string)
{
    if (string == nullptr)
        string = "(null)";
    const size_t length =
        conversion.precision >= 0 ? strnlen(string, conversion.precision) : strlen(string);
    conversion.flags &= ~kZeroPad;
    emit_field(out, conversion, "", string, length, 0);
}

// Accepts the flags in any order and repeated, and returns the first character that is none. A
// leading 0 is consumed here, so "%08d" leaves "8" for the width.
const char* parse_flags(const char* format, Conversion& conversion)
{
    for (;; format++) {
        switch (*format) {
        case '-':
            conversion.flags |= kLeft;
            break;
        case '+':
            conversion.flags |= kPlus;
            break;
        case ' ':
            conversion.flags |= kSpace;
            break;
        case '#':
            conversion.flags |= kAlternate;
            break;
        case '0':
            conversion.flags |= kZeroPad;
            break;
        default:
            return format;
        }
    }
}

// No text the loader formats comes near this; the cap keeps a mistaken
// width or precision from overflowing or from running for long.
const int kMaxFieldLength = 1 << 20;

// Reads a decimal number, saturating at kMaxFieldLength.
const char* parse_number(const char* format, int& number)
{
    number = 0;
    for (; *format >= '0' && *format <= '9'; format++) {
        // Capping after each digit keeps the next step within int: at most 1048576 * 10 + 9. The
        // remaining digits are still consumed, so parsing goes on behind the number.
        number = number * 10 + (*format - '0');
        if (number > kMaxFieldLength)
            number = kMaxFieldLength;
    }
    return format;
}

// The magnitude of a width or precision argument, capped.
int field_length(int value)
{
    // -INT_MIN does not fit into an int, so that value is replaced before the cap applies.
    if (value < 0)
        value = value == INT_MIN ? INT_MAX : -value;
    return value > kMaxFieldLength ? kMaxFieldLength : value;
}

} // namespace

extern "C" {

int vsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    FormatOutput out(buffer, size);

    while (*format != '\0') {
        if (*format != '%') {
            const char* end = strchr(format, '%');
            const size_t length = end != nullptr ? (size_t)(end - format) : strlen(format);
            out.Write(format, length);
            format += length;
            continue;
        }
        const char* start = format++;

        Conversion conversion;
        format = parse_flags(format, conversion);
        if (*format == '*') {
            const int width = va_arg(args, int);
            if (width < 0)
                conversion.flags |= kLeft;
            conversion.width = field_length(width);
            format++;
        } else {
            format = parse_number(format, conversion.width);
        }
        if (*format == '.') {
            format++;
            if (*format == '*') {
                const int precision = va_arg(args, int);
                conversion.precision = precision < 0 ? -1 : field_length(precision);
                format++;
            } else {
                format = parse_number(format, conversion.precision);
            }
        }

        // Length modifier as the size of the argument in bytes.
        int length = sizeof(int);
        switch (*format) {
        case 'h':
            length = format[1] == 'h' ? 1 : 2;
            format += length == 1 ? 2 : 1;
            break;
        case 'l':
            length = sizeof(long);
            format += format[1] == 'l' ? 2 : 1;
            break;
        case 'z':
        case 'j':
        case 't':
            length = 8;
            format++;
            break;
        }

        const char type = *format;
        if (type != '\0')
            format++;
        switch (type) {
        case 'd':
        case 'i': {
            int64_t value = length == 8 ? va_arg(args, int64_t) : va_arg(args, int);
            if (length == 1)
                value = (int8_t)value;
            else if (length == 2)
                value = (int16_t)value;
            const bool negative = value < 0;
            format_integer(out, conversion, negative ? 0 - (uint64_t)value : value, negative, type);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            uint64_t value = length == 8 ? va_arg(args, uint64_t) : va_arg(args, unsigned);
            if (length == 1)
                value = (uint8_t)value;
            else if (length == 2)
                value = (uint16_t)value;
            conversion.flags &= ~(kPlus | kSpace);
            format_integer(out, conversion, value, false, type);
            break;
        }
        case 'p': {
            const void* pointer = va_arg(args, const void*);
            conversion.flags &= ~(kPlus | kSpace);
            if (pointer == nullptr)
                format_string(out, conversion, "(nil)");
            else
                format_integer(out, conversion, (uintptr_t)pointer, false, 'p');
            break;
        }
        case 'c': {
            const char character = (char)va_arg(args, int);
            conversion.flags &= ~kZeroPad;
            emit_field(out, conversion, "", &character, 1, 0);
            break;
        }
        case 's':
            format_string(out, conversion, va_arg(args, const char*));
            break;
        case 'g':
        case 'G':
            format_general(out, conversion, va_arg(args, double), type == 'G');
            break;
        case '%':
            out.Write("%", 1);
            break;
        default:
            // Unknown conversion: print it as it stands.
            out.Write(start, format - start);
            break;
        }
    }

    return out.Finish();
}

int snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

// There is no bound on the output: the caller must provide a buffer large enough for the whole
// text.
int vsprintf(char* buffer, const char* format, va_list args)
{
    return vsnprintf(buffer, (size_t)-1, format, args);
}

int sprintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, (size_t)-1, format, args);
    va_end(args);
    return length;
}

} // extern "C"

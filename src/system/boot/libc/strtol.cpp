// Number parsing. long and long long are both 64 bits wide here, so one
// parser serves all four functions.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace
{

int digit_value(char c)
{
    if (isdigit(c))
        return c - '0';
    if (islower(c))
        return c - 'a' + 10;
    if (isupper(c))
        return c - 'A' + 10;
    return 36;
}

// Parses the magnitude and the sign. On overflow the result is clamped to
// `limit` (the largest magnitude the caller accepts for that sign), errno is
// ERANGE, and the end still points after all digits.
unsigned long long parse(const char* string, char** _end, int base, bool isSigned)
{
    const char* s = string;
    if (base < 0 || base == 1 || base > 36) {
        errno = EINVAL;
        if (_end != nullptr)
            *_end = (char*)string;
        return 0;
    }

    while (isspace((unsigned char)*s))
        s++;
    bool negative = false;
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';

    // A "0x" prefix counts only when a hex digit follows; otherwise the 0
    // alone is the number.
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        digit_value(s[2]) < 16) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = s[0] == '0' ? 8 : 10;
    }

    unsigned long long limit = ULLONG_MAX;
    if (isSigned)
        limit = negative ? (unsigned long long)LLONG_MAX + 1 : LLONG_MAX;

    const char* digits = s;
    unsigned long long value = 0;
    bool overflow = false;
    for (int digit; (digit = digit_value(*s)) < base; s++) {
        if (value > (limit - digit) / base)
            overflow = true;
        else
            value = value * base + digit;
    }

    if (_end != nullptr)
        *_end = (char*)(s == digits ? string : s);
    if (overflow) {
        errno = ERANGE;
        return isSigned ? limit : ULLONG_MAX;
    }
    return negative ? -value : value;
}

} // namespace

extern "C" {

long long strtoll(const char* string, char** _end, int base)
{
    return (long long)parse(string, _end, base, true);
}

unsigned long long strtoull(const char* string, char** _end, int base)
{
    return parse(string, _end, base, false);
}

long strtol(const char* string, char** _end, int base)
{
    return strtoll(string, _end, base);
}

unsigned long strtoul(const char* string, char** _end, int base)
{
    return strtoull(string, _end, base);
}

int atoi(const char* string)
{
    return (int)strtol(string, nullptr, 10);
}

} // extern "C"

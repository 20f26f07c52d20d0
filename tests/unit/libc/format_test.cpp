// vsnprintf and friends, checked against the host's snprintf.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include "PrefixedLibc.h"

namespace
{

// The formats come from the tables below, not from outside.
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"

// Formats with both libraries into buffers of `size` bytes and compares the
// results and the returned lengths.
template <typename... Args>
void expect_like_host(size_t size, const char* format, Args... args)
{
    char ours[256];
    char host[256];
    memset(ours, 'X', sizeof(ours));
    memset(host, 'X', sizeof(host));
    // Size 0 goes with a null buffer, so both arrays keep their filler and only the returned
    // lengths can differ. No caller may pass more than 256, the size of the arrays.
    const int ourLength = orvia_libc_snprintf(size == 0 ? NULL : ours, size, format, args...);
    const int hostLength = snprintf(size == 0 ? NULL : host, size, format, args...);
    EXPECT_EQ(ourLength, hostLength) << "format \"" << format << "\", size " << size;
    // Bytes past the terminator must stay untouched, so compare them all.
    EXPECT_EQ(std::string(ours, sizeof(ours)), std::string(host, sizeof(host)))
        << "format \"" << format << "\", size " << size << ": \"" << ours << "\" vs \"" << host
        << "\"";
}

// Chosen when the first argument is the format, since a string literal does not convert to size_t.
template <typename... Args>
void expect_like_host(const char* format, Args... args)
{
    expect_like_host(256, format, args...);
}

} // namespace

TEST(Format, IntegersLikeHost)
{
    expect_like_host("plain text, no conversion");
    expect_like_host("%d|%i|%u", 0, -42, 42u);
    expect_like_host("%d %d", INT_MIN, INT_MAX);
    expect_like_host("%x %X %o", 0xbeefu, 0xbeefu, 8u);
    expect_like_host("%08x|%-8x|%8x", 0x1234u, 0x1234u, 0x1234u);
    expect_like_host("%#x|%#X|%#o|%#x|%#o", 255u, 255u, 8u, 0u, 0u);
    expect_like_host("%#lx|%#zx|%lu|%zu", 0xdeadbeefcafeUL, (size_t)4096, ULONG_MAX, SIZE_MAX);
    expect_like_host("%ld|%lld|%lli", LONG_MIN, LLONG_MAX, -1LL);
    // The length modifier cuts the int before printing: 300 becomes 44 as a char, 70000 becomes
    // 4464 as a short, and 0x1ff prints as ff.
    expect_like_host("%hhd|%hhu|%hd|%hu|%hhx", 300, 300, 70000, 70000, 0x1ff);
    expect_like_host("%+d|% d|%+d|% d|%+u", 5, 5, -5, -5, 5u);
    expect_like_host("%3u|%-3u|%03u|%3u", 7u, 7u, 7u, 12345u);
    // Precision 0 prints the value 0 as no digits at all, so %5.0d gives five blanks. A precision
    // also switches off the '0' flag: %08.3d of 42 is five blanks and "042".
    expect_like_host("%.3d|%.0d|%.0x|%5.0d|%08.3d|%-08d|", 7, 0, 0u, 0, 42, 42);
    expect_like_host("%#.3o|%#5o|%#08x", 8u, 8u, 0x1fu);
    // A negative '*' width left-justifies, so -6 pads 42 on the right; a negative '*' precision
    // counts as none given.
    expect_like_host("%*d|%-*d|%*d|%.*d|%.*d", 6, 42, 6, 42, -6, 42, 4, 42, -1, 42);
    expect_like_host("%%|100%%|");
}

TEST(Format, CharactersStringsPointersLikeHost)
{
    expect_like_host("%c%c%c|%3c|%-3c|", 'a', 'b', 'c', 'x', 'y');
    expect_like_host("%s|%10s|%-10s|%.3s|%.8s|%5.2s|", "text", "right", "left", "truncated",
                     "short", "ab");
    expect_like_host("%.*s|%*s|", 3, "abcdef", -6, "ab");
    expect_like_host("%s", "");
    // C leaves the text of %p to the library, so the host decides what is right here, for null
    // too.
    expect_like_host("%p|%20p|%-20p|", (void*)0x1234, (void*)0xffff8000, (void*)0x10);
    expect_like_host("%p", (void*)NULL);
}

TEST(Format, GeneralDoublesLikeHost)
{
    // %g picks its style from the exponent after rounding: below -4 or not below the precision it
    // turns exponential. With the default six digits 999999.4 prints as 999999 but 1000000.0 as
    // 1e+06, and 0.0001 stays fixed while 0.00001 becomes 1e-05. The list sits around those
    // borders, around carries such as 9.9999995, and at the ends of the double range.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             1.5,
                             2.5,
                             3.75,
                             512.0,
                             1023.999,
                             0.1,
                             0.15,
                             123.456,
                             100000.0,
                             999999.0,
                             999999.4,
                             1000000.0,
                             1234567.0,
                             12345678.0,
                             0.0001,
                             0.00001,
                             0.000123456,
                             1e-10,
                             1e100,
                             1.7976931348623157e308,
                             2.2250738585072014e-308,
                             5e-324,
                             4.35,
                             9.9999995,
                             0.00009999995};
    const char* formats[] = {"size: %g MB", "%g",    "%G",    "%.0g",  "%.1g",       "%.2g",
                             "%.3g",        "%.10g", "%.15g", "%.17g", "%.40g",      "%#g",
                             "%#.3g",       "%+g",   "% g",   "%012g", "%12g|%-12g|"};
    for (const char* format : formats) {
        for (double value : values) {
            // A format with '|' holds two conversions and needs the value twice.
            if (strchr(format, '|') != NULL)
                expect_like_host(format, value, value);
            else
                expect_like_host(format, value);
        }
    }
    // The host drops the zeros here when rounding carries into a new digit.
    char buffer[32];
    orvia_libc_snprintf(buffer, sizeof(buffer), "%#g|%g", 999999.5, 999999.5);
    EXPECT_STREQ(buffer, "1.00000e+06|1e+06");

    // Infinity takes no zero padding: %05g gives two blanks and "inf".
    expect_like_host("%g|%g|%G|%g|%5g|%-5g|%05g|", INFINITY, -INFINITY, INFINITY, NAN, INFINITY,
                     NAN, INFINITY);
}

TEST(Format, GeneralDoublesOfRandomBitsLikeHost)
{
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 50000; i++) {
        double value;
        const uint64_t bits = random();
        // Random bits rather than random numbers spread the values over all exponents, subnormals
        // and infinities included.
        memcpy(&value, &bits, sizeof(value));
        if (isnan(value))
            continue;
        const int precision = 1 + i % 30;
        expect_like_host("%.*g", precision, value);
        // A mismatch in expect_like_host() does not end the test by itself; without this, one
        // fault could be reported thousands of times.
        if (HasFailure())
            return;
    }
}

TEST(Format, TruncationAndReturnValue)
{
    // The result is the length the whole text would have had.
    for (size_t size : {0, 1, 2, 5, 6, 7}) {
        // "hello" needs 6 bytes, so size 5 cuts it to "hell" and size 6 is the first that fits.
        // The other three texts are cut at all these sizes.
        expect_like_host(size, "hello");
        expect_like_host(size, "%s-%d", "abc", 123456);
        expect_like_host(size, "%08x", 0xabcu);
        expect_like_host(size, "%g", 3.14159);
    }

    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(orvia_libc_snprintf(buffer, 0, "%s", "long text"), 9);
    EXPECT_EQ(memcmp(buffer, "abcd", 4), 0) << "size 0 must not write";
    EXPECT_EQ(orvia_libc_snprintf(buffer, sizeof(buffer), "%d", 123456), 6);
    EXPECT_STREQ(buffer, "123");

    char unbounded[32];
    EXPECT_EQ(orvia_libc_sprintf(unbounded, "%s=%u", "count", 42u), 8);
    EXPECT_STREQ(unbounded, "count=42");
}

TEST(Format, HugeWidthDoesNotOverflow)
{
    char buffer[8];
    // A width past INT_MAX must not wrap into a negative (left-justifying)
    // one; widths are capped at 1 MiB.
    const int length = orvia_libc_snprintf(buffer, sizeof(buffer), "%99999999999d|", 1);
    EXPECT_EQ(length, (1 << 20) + 1);
    // The seven blanks are the start of a right-justified field; a left-justified one would begin
    // with the 1.
    EXPECT_STREQ(buffer, "       ");
}

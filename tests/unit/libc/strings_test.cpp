// String functions, number parsing and sorting of the loader's C library.
#include <gtest/gtest.h>

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "PrefixedLibc.h"

TEST(Strings, StrlcpyTruncatesAndReportsSourceLength)
{
    struct Case {
        const char* source;
        size_t size;
        const char* expected;
    } cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""},       {"", 4, ""},
    };
    for (const Case& test : cases) {
        char buffer[16];
        memset(buffer, 'X', sizeof(buffer));
        // The result is the source length whatever the size, so a caller detects truncation by a
        // result not below the size: "hello" into 5 bytes returns 5 and leaves "hell".
        EXPECT_EQ(orvia_libc_strlcpy(buffer, test.source, test.size), strlen(test.source));
        EXPECT_STREQ(buffer, test.expected) << test.source << " into " << test.size;
        // The first byte beyond the size must still be filler. This index needs each size in the
        // table to stay below 16.
        EXPECT_EQ(buffer[test.size], 'X') << "wrote past the buffer";
    }

    char untouched = 'X';
    // With size 0 not even a terminator may be written.
    EXPECT_EQ(orvia_libc_strlcpy(&untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched, 'X');
}

TEST(Strings, StrlcatTruncatesAndReportsTotalLength)
{
    struct Case {
        const char* start;
        const char* append;
        size_t size;
        size_t result;
        const char* expected;
    } cases[] = {
        {"abc", "def", 10, 6, "abcdef"},
        {"abc", "def", 7, 6, "abcdef"},
        {"abc", "def", 6, 6, "abcde"},
        {"abc", "def", 4, 6, "abc"},
        // No terminator within size: nothing appended, size + source length.
        {"abcdef", "xy", 3, 5, "abcdef"},
    };
    for (const Case& test : cases) {
        char buffer[16];
        memset(buffer, 'X', sizeof(buffer));
        // The start text is written whole, even where it is longer than the size given to strlcat.
        // That is how the last case gets a buffer with no terminator in its first 3 bytes; the
        // result is then 3 + 2 = 5.
        strcpy(buffer, test.start);
        EXPECT_EQ(orvia_libc_strlcat(buffer, test.append, test.size), test.result)
            << test.start << " + " << test.append << " in " << test.size;
        EXPECT_STREQ(buffer, test.expected);
    }
}

TEST(Strings, CaseInsensitiveComparison)
{
    EXPECT_EQ(orvia_libc_strcasecmp("Boot", "bOOT"), 0);
    EXPECT_LT(orvia_libc_strcasecmp("abc", "ABD"), 0);
    EXPECT_GT(orvia_libc_strcasecmp("abcd", "ABC"), 0);
    // The first text is exactly 10 characters long. With length 11 its terminator meets the '_' of
    // the second, and the two differ.
    EXPECT_EQ(orvia_libc_strncasecmp("KERNEL_x86", "kernel_X86_64", 10), 0);
    EXPECT_NE(orvia_libc_strncasecmp("KERNEL_x86", "kernel_X86_64", 11), 0);
    EXPECT_EQ(orvia_libc_strncasecmp("abc", "xyz", 0), 0);
    // Stops at the end of the shorter string even when length goes on.
    EXPECT_LT(orvia_libc_strncasecmp("ab", "abc", 100), 0);
    // Bytes above 0x7f compare as unsigned and have no case.
    EXPECT_GT(orvia_libc_strcasecmp("\xe4", "a"), 0);
    // These two bytes are 0x20 apart, just like 'A' and 'a', so case folding that is not limited
    // to ASCII letters would make them equal.
    EXPECT_NE(orvia_libc_strcasecmp("\xc4", "\xe4"), 0);
}

TEST(Strings, SearchCompareAndCopyEdges)
{
    const char* text = "a/b/c";
    EXPECT_EQ(orvia_libc_strchr(text, '/'), text + 1);
    EXPECT_EQ(orvia_libc_strrchr(text, '/'), text + 3);
    // The terminator counts as part of the string, so searching for it gives its address and not
    // null.
    EXPECT_EQ(orvia_libc_strchr(text, '\0'), text + 5);
    EXPECT_EQ(orvia_libc_strchr(text, 'x'), nullptr);
    EXPECT_EQ(orvia_libc_strstr(text, "b/c"), text + 2);
    EXPECT_EQ(orvia_libc_strstr(text, ""), text);
    EXPECT_EQ(orvia_libc_strstr(text, "c/"), nullptr);
    EXPECT_EQ(orvia_libc_strnlen(text, 3), 3u);
    EXPECT_EQ(orvia_libc_strnlen(text, 100), 5u);
    EXPECT_GT(orvia_libc_strcmp("\x80", "a"), 0) << "bytes compare as unsigned";
    EXPECT_EQ(orvia_libc_strncmp("abcx", "abcy", 3), 0);
    EXPECT_GT(orvia_libc_memcmp("\xff", "\x01", 1), 0);

    char padded[6];
    memset(padded, 'X', sizeof(padded));
    orvia_libc_strncpy(padded, "ab", 5);
    // strncpy fills up to its length with zeros: two letters, three zeros, and the sixth byte
    // untouched. The explicit length keeps the literal from ending at its first zero.
    EXPECT_EQ(std::string(padded, 6), std::string("ab\0\0\0X", 6));

    char appended[8] = "ab";
    // The length limits the characters taken from the source; the terminator comes on top, so
    // three bytes are written here.
    orvia_libc_strncat(appended, "cdef", 2);
    EXPECT_STREQ(appended, "abcd");

    char* copy = orvia_libc_strndup("abcdef", 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    // The caller owns the copy, so strndup has to allocate from the heap that free() serves.
    free(copy);
}

TEST(Strings, MemmoveOverlapsBothWays)
{
    char forward[] = "0123456789";
    // The destination lies above the source, so copying upwards would read bytes already
    // overwritten and give "0101010101".
    orvia_libc_memmove(forward + 2, forward, 8);
    EXPECT_STREQ(forward, "0101234567");

    char backward[] = "0123456789";
    orvia_libc_memmove(backward, backward + 2, 8);
    EXPECT_STREQ(backward, "2345678989");

    // Long enough and aligned for the word-wise copy.
    alignas(8) char words[64];
    for (int i = 0; i < 64; i++)
        words[i] = (char)i;
    // Source and destination share 40 of the 48 bytes; an upward copy would repeat the first 8
    // bytes over and over.
    orvia_libc_memmove(words + 8, words, 48);
    for (int i = 0; i < 48; i++)
        ASSERT_EQ(words[i + 8], (char)i);
}

TEST(Strings, CharacterClassesLikeTheHostsCLocale)
{
    struct Class {
        const char* name;
        int (*ours)(int);
        int (*host)(int);
    } classes[] = {
        {"isalnum", orvia_libc_isalnum, isalnum}, {"isalpha", orvia_libc_isalpha, isalpha},
        {"isblank", orvia_libc_isblank, isblank}, {"iscntrl", orvia_libc_iscntrl, iscntrl},
        {"isdigit", orvia_libc_isdigit, isdigit}, {"isgraph", orvia_libc_isgraph, isgraph},
        {"islower", orvia_libc_islower, islower}, {"isprint", orvia_libc_isprint, isprint},
        {"ispunct", orvia_libc_ispunct, ispunct}, {"isspace", orvia_libc_isspace, isspace},
        {"isupper", orvia_libc_isupper, isupper}, {"isxdigit", orvia_libc_isxdigit, isxdigit},
    };
    // EOF and the unsigned char values are the arguments for which C defines these functions.
    // Class results are compared as zero or nonzero, because C does not fix the nonzero value.
    for (int c = EOF; c <= 255; c++) {
        for (const Class& test : classes)
            ASSERT_EQ(test.ours(c) != 0, test.host(c) != 0) << test.name << "(" << c << ")";
        ASSERT_EQ(orvia_libc_tolower(c), tolower(c)) << c;
        ASSERT_EQ(orvia_libc_toupper(c), toupper(c)) << c;
    }
}

TEST(Strings, StrtolBasesOverflowAndEnd)
{
    struct Case {
        const char* text;
        int base;
        long value;
        // Offset of the first character not consumed. It is 0 when no number was found, even after
        // blanks or a sign, and 1 for "0x", where only the zero is a number. On overflow all
        // digits are still consumed.
        size_t end;
        int error;
    } cases[] = {
        {"42", 10, 42, 2, 0},
        {"  -42xyz", 10, -42, 5, 0},
        {"+7", 10, 7, 2, 0},
        {"0x1F", 0, 31, 4, 0},
        {"0X1f", 16, 31, 4, 0},
        {"1f", 16, 31, 2, 0},
        {"0755", 0, 493, 4, 0},
        {"0", 0, 0, 1, 0},
        {"0x", 0, 0, 1, 0},
        {"0xg", 16, 0, 1, 0},
        {"z", 36, 35, 1, 0},
        {"1012", 2, 5, 3, 0},
        {"", 10, 0, 0, 0},
        {"   ", 10, 0, 0, 0},
        {"-", 10, 0, 0, 0},
        {"9223372036854775807", 10, LONG_MAX, 19, 0},
        {"9223372036854775808", 10, LONG_MAX, 19, ERANGE},
        {"-9223372036854775808", 10, LONG_MIN, 20, 0},
        {"-9223372036854775809", 10, LONG_MIN, 20, ERANGE},
        {"99999999999999999999999", 10, LONG_MAX, 23, ERANGE},
        {"12", 1, 0, 0, EINVAL},
        {"12", 37, 0, 0, EINVAL},
    };
    for (const Case& test : cases) {
        // Success does not reset errno, so a value left by the previous case would show up in this
        // one.
        orvia_libc_errno = 0;
        char* end = nullptr;
        EXPECT_EQ(orvia_libc_strtol(test.text, &end, test.base), test.value)
            << "\"" << test.text << "\" base " << test.base;
        EXPECT_EQ((size_t)(end - test.text), test.end) << "\"" << test.text << "\"";
        EXPECT_EQ(orvia_libc_errno, test.error);
    }
}

TEST(Strings, StrtoulWrapsNegativesAndClampsOverflow)
{
    orvia_libc_errno = 0;
    EXPECT_EQ(orvia_libc_strtoul("-1", nullptr, 10), ULONG_MAX);
    EXPECT_EQ(orvia_libc_strtoul("18446744073709551615", nullptr, 10), ULONG_MAX);
    // Covers both calls above: neither the wrapped -1 nor the largest value itself is an error.
    // One more than that is.
    EXPECT_EQ(orvia_libc_errno, 0);
    EXPECT_EQ(orvia_libc_strtoul("18446744073709551616", nullptr, 10), ULONG_MAX);
    EXPECT_EQ(orvia_libc_errno, ERANGE);
    EXPECT_EQ(orvia_libc_strtoul("0xffffffff", nullptr, 0), 0xffffffffUL);
    EXPECT_EQ(orvia_libc_atoi("  -123abc"), -123);
}

namespace
{

int compare_ints(const void* a, const void* b)
{
    const int left = *(const int*)a;
    const int right = *(const int*)b;
    // Compares instead of subtracting, since a difference of two ints can overflow. The result is
    // -1, 0 or 1.
    return left < right ? -1 : left > right;
}

// Records of an odd size, ordered by their first byte.
struct Odd {
    unsigned char key;
    unsigned char payload[4];
};
// Without padding the size is no multiple of a machine word, so a sort that moves only whole words
// would tear records.
static_assert(sizeof(Odd) == 5);

int compare_odd(const void* a, const void* b)
{
    // Both keys are promoted to int, so the difference stays within -255 to 255.
    return ((const Odd*)a)->key - ((const Odd*)b)->key;
}

} // namespace

TEST(Sort, OrdersLikeStdSort)
{
    std::mt19937 random(7);
    for (size_t count : {0, 1, 2, 3, 10, 257, 1000}) {
        std::vector<int> values(count);
        for (int& value : values)
            value = (int)(random() % 50) - 25; // many duplicates
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        orvia_libc_qsort(values.data(), values.size(), sizeof(int), compare_ints);
        EXPECT_EQ(values, expected) << count << " elements";
    }

    std::vector<int> sorted(100);
    for (int i = 0; i < 100; i++)
        sorted[i] = i;
    // Runs from 99 down to 0, so no element starts in its final place.
    std::vector<int> reversed(sorted.rbegin(), sorted.rend());
    orvia_libc_qsort(reversed.data(), reversed.size(), sizeof(int), compare_ints);
    EXPECT_EQ(reversed, sorted);
}

TEST(Sort, MovesWholeRecordsOfOddSize)
{
    Odd records[64];
    for (int i = 0; i < 64; i++) {
        // 37 and 64 have no common factor, so each key from 0 to 63 occurs once: 0, 37, 10 and so
        // on. After sorting, record i must therefore have key i, and its payload repeats the key
        // to show which record it came from.
        records[i].key = (unsigned char)((i * 37) % 64);
        memset(records[i].payload, records[i].key, sizeof(records[i].payload));
    }
    orvia_libc_qsort(records, 64, sizeof(Odd), compare_odd);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(records[i].key, i);
        for (unsigned char byte : records[i].payload)
            ASSERT_EQ(byte, i) << "record " << i << " torn apart";
    }
}

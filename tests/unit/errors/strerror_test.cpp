/*
 * Checks the boot loader's error texts through four functions' worth of behaviour seen from
 * outside. boot::strerror returns a fixed text for a known code and otherwise formats one that
 * contains the number, and those formatted texts share one buffer. boot::error_description and
 * boot::strerror_r deal in the fixed texts alone: for a code without one, the first returns null
 * and the second an error.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "support/Errors.h"

namespace
{

struct MessageCase {
    status_t code;
    const char* message;
};

TEST(Strerror, FixedAndFormattedMessages)
{
    // Known codes come first, then codes without a text of their own. For the latter the range
    // picks the wording and the signed decimal value is appended: STATUS_GENERAL_ERROR_BASE + 0x17
    // is -2147483648 + 23, hence -2147483625.
    const MessageCase cases[] = {
        {STATUS_OK, "No error"},
        {STATUS_ERROR, "General system error"},
        {STATUS_NO_MEMORY, "Out of memory"},
        {STATUS_BAD_VALUE, "Invalid Argument"},
        {STATUS_BAD_DATA, "Bad data"},
        {STATUS_BAD_ADDRESS, "Bad address"},
        {STATUS_SYMBOL_NOT_FOUND, "Symbol not found"},
        {STATUS_BAD_FILE_DESCRIPTOR, "Bad file descriptor"},
        {STATUS_STORAGE_ERROR_BASE + 1, "No such file or directory"},
        {STATUS_ENTRY_NOT_FOUND, "No such file or directory"},
        {STATUS_PARTITION_TOO_SMALL, "Partition too small to contain filesystem"},
        {STATUS_PARTIAL_WRITE, "Data written partially"},
        {STATUS_NOT_IMPLEMENTED, "Function not implemented"},
        {STATUS_BUFFER_OVERFLOW, "Value too large for defined type"},
        {STATUS_OPERATION_NOT_SUPPORTED, "Operation not supported"},
        {STATUS_DEVICE_WRITE_ERROR, "Device write error"},
        {5, "No Error (5)"},
        {INT32_MAX, "No Error (2147483647)"},
        {STATUS_GENERAL_ERROR_BASE + 0x17, "Unknown General Error (-2147483625)"},
        {STATUS_OS_ERROR_BASE + 1, "Unknown OS Error (-2147479551)"},
        {STATUS_POSIX_ERROR_BASE + 1, "Unknown POSIX Error (-2147454975)"},
        {STATUS_PRINT_ERROR_BASE, "Unknown Print Error (-2147446784)"},
        {STATUS_DEVICE_ERROR_BASE + 0xfff, "Unknown Device Error (-2147438593)"},
        {STATUS_ERRORS_END, "Unknown Application Error (-2147418113)"},
        {-2, "Unknown Application Error (-2)"},
    };
    // Each text is compared before the next call, because a later formatted message overwrites an
    // earlier one.
    for (const MessageCase& test : cases)
        EXPECT_STREQ(boot::strerror(test.code), test.message) << test.code;
}

TEST(Strerror, FormattedMessagesShareOneBuffer)
{
    const char* first = boot::strerror(7);
    const char* second = boot::strerror(8);
    // This compares the pointers, not the texts: after the second call `first` reads "No Error
    // (8)" too.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "No Error (8)");
}

TEST(Strerror, ErrorDescriptionOnlyForFixedTexts)
{
    EXPECT_STREQ(boot::error_description(STATUS_IO_ERROR), "I/O error");
    EXPECT_EQ(boot::error_description(5), nullptr);
    EXPECT_EQ(boot::error_description(STATUS_GENERAL_ERROR_BASE + 0x17), nullptr);
}

TEST(Strerror, StrerrorRCopiesAndTruncates)
{
    char buffer[8];
    EXPECT_EQ(boot::strerror_r(STATUS_NAME_TOO_LONG, buffer, sizeof(buffer)), 0);
    // Seven characters and the terminator fill the 8 bytes. Truncation still returns 0, so a
    // caller cannot tell from the result that text was cut.
    EXPECT_STREQ(buffer, "File na");

    char large[64];
    EXPECT_EQ(boot::strerror_r(STATUS_OK, large, sizeof(large)), 0);
    EXPECT_STREQ(large, "No error");
}

TEST(Strerror, StrerrorRLeavesBufferForUnknownCodes)
{
    char buffer[16];
    // The filler shows that a failing call writes nothing, not even a terminator.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(boot::strerror_r(STATUS_GENERAL_ERROR_BASE + 0x17, buffer, sizeof(buffer)),
              STATUS_BAD_VALUE);
    EXPECT_EQ(boot::strerror_r(5, buffer, sizeof(buffer)), STATUS_BAD_VALUE);
    for (char c : buffer)
        EXPECT_EQ(c, 'x');
}

} // namespace

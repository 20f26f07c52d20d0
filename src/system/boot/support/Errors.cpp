// Message texts of the status codes.
#include "support/Errors.h"

#include <stdio.h>
#include <string.h>

namespace
{

struct ErrorText {
    status_t code;
    const char* text;
};

// Searched from the front by error_description(), so the order has no meaning unless two entries
// share a code, in which case the first one wins.
const ErrorText kErrorTexts[] = {
    {STATUS_OK, "No error"},
    {STATUS_ERROR, "General system error"},

    {STATUS_NO_MEMORY, "Out of memory"},
    {STATUS_IO_ERROR, "I/O error"},
    {STATUS_PERMISSION_DENIED, "Permission denied"},
    {STATUS_BAD_INDEX, "Index not in range for the data set"},
    {STATUS_BAD_TYPE, "Bad argument type passed to function"},
    {STATUS_BAD_VALUE, "Invalid Argument"},
    {STATUS_MISMATCHED_VALUES, "Mismatched values passed to function"},
    {STATUS_NAME_NOT_FOUND, "Name not found"},
    {STATUS_NAME_IN_USE, "Name in use"},
    {STATUS_TIMED_OUT, "Operation timed out"},
    {STATUS_INTERRUPTED, "Interrupted system call"},
    {STATUS_WOULD_BLOCK, "Operation would block"},
    {STATUS_CANCELED, "Operation canceled"},
    {STATUS_NO_INIT, "Initialization failed"},
    {STATUS_BUSY, "Device/File/Resource busy"},
    {STATUS_NOT_ALLOWED, "Operation not allowed"},
    {STATUS_BAD_DATA, "Bad data"},

    {STATUS_BAD_ADDRESS, "Bad address"},
    {STATUS_SYMBOL_NOT_FOUND, "Symbol not found"},

    {STATUS_BAD_FILE_DESCRIPTOR, "Bad file descriptor"},
    {STATUS_STORAGE_ERROR_BASE + 1, "No such file or directory"},
    {STATUS_FILE_EXISTS, "File or Directory already exists"},
    {STATUS_ENTRY_NOT_FOUND, "No such file or directory"},
    {STATUS_NAME_TOO_LONG, "File name too long"},
    {STATUS_NOT_A_DIRECTORY, "Not a directory"},
    {STATUS_DIRECTORY_NOT_EMPTY, "Directory not empty"},
    {STATUS_DEVICE_FULL, "No space left on device"},
    {STATUS_READ_ONLY_DEVICE, "Read-only file system"},
    {STATUS_IS_A_DIRECTORY, "Is a directory"},
    {STATUS_NO_MORE_FDS, "Too many open files"},
    {STATUS_CROSS_DEVICE_LINK, "Cross-device link"},
    {STATUS_LINK_LIMIT, "Too many symbolic links"},
    {STATUS_BROKEN_PIPE, "Broken pipe"},
    {STATUS_UNSUPPORTED, "Operation not supported"},
    {STATUS_PARTITION_TOO_SMALL, "Partition too small to contain filesystem"},
    {STATUS_PARTIAL_READ, "Data read partially"},
    {STATUS_PARTIAL_WRITE, "Data written partially"},

    {STATUS_NOT_IMPLEMENTED, "Function not implemented"},
    {STATUS_BUFFER_OVERFLOW, "Value too large for defined type"},
    {STATUS_OPERATION_NOT_SUPPORTED, "Operation not supported"},

    {STATUS_DEVICE_NO_MEDIA, "No media present"},
    {STATUS_DEVICE_READ_ERROR, "Device read error"},
    {STATUS_DEVICE_WRITE_ERROR, "Device write error"},
};

// A range of codes that reaches from `base` up to the base of the next entry. The prefix carries
// its own trailing space, because the format string puts "Error" directly behind it. The last
// entry takes every code from STATUS_ERRORS_END on that reaches the walk.
struct ErrorArea {
    status_t base;
    const char* prefix;
};

// Ascending by base: the walk below stops at the first base above the code.
const ErrorArea kErrorAreas[] = {
    {STATUS_GENERAL_ERROR_BASE, "General "},
    {STATUS_OS_ERROR_BASE, "OS "},
    {STATUS_APP_ERROR_BASE, "App "},
    {STATUS_INTERFACE_ERROR_BASE, "Interface "},
    {STATUS_MEDIA_ERROR_BASE, "Media "},
    {STATUS_TRANSLATION_ERROR_BASE, "Translation "},
    {STATUS_MIDI_ERROR_BASE, "MIDI "},
    {STATUS_STORAGE_ERROR_BASE, "Storage "},
    {STATUS_POSIX_ERROR_BASE, "POSIX "},
    {STATUS_MAIL_ERROR_BASE, "Mail "},
    {STATUS_PRINT_ERROR_BASE, "Print "},
    {STATUS_DEVICE_ERROR_BASE, "Device "},
    {STATUS_ERRORS_END, "Application "},
};

// Holds the longest formatted message: "Unknown Translation Error (-2147483648)".
char sUnknownErrorBuffer[64];

} // namespace

namespace boot
{

// Null for a code without a text: strerror() then formats a message, while strerror_r() reports
// STATUS_BAD_VALUE.
const char* error_description(status_t code)
{
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return nullptr;
}

// The result is either a constant text or the one shared buffer. A formatted message therefore
// lasts only until the next code without a text is formatted, and must be copied if it is needed
// longer.
const char* strerror(status_t code)
{
    if (const char* text = error_description(code))
        return text;

    // Codes from zero up are not errors, so one that is missing from the table, say 7, would give
    // "No Error (7)".
    if (code >= 0) {
        snprintf(sUnknownErrorBuffer, sizeof(sUnknownErrorBuffer), "No Error (%d)", (int)code);
        return sUnknownErrorBuffer;
    }

    // The starting value covers a code below the first base, for which the loop stops at once.
    const char* prefix = kErrorAreas[0].prefix;
    // The last base that is not above the code decides. A code without a text that lies between
    // the storage and POSIX bases passes "Storage " and stops at POSIX, giving "Unknown Storage
    // Error (...)".
    for (const ErrorArea& area : kErrorAreas) {
        if (area.base > code)
            break;
        prefix = area.prefix;
    }
    snprintf(sUnknownErrorBuffer, sizeof(sUnknownErrorBuffer), "Unknown %sError (%d)", prefix,
             (int)code);
    return sUnknownErrorBuffer;
}

int strerror_r(status_t code, char* buffer, size_t size)
{
    // Unlike strerror(), this never touches the shared buffer, and for an unknown code it leaves
    // the caller's buffer unchanged.
    const char* text = error_description(code);
    if (text == nullptr)
        return STATUS_BAD_VALUE;
    // With a size of 0 there is no room even for the terminator, and `size - 1` would wrap around
    // to a huge length.
    if (size > 0) {
        // Cuts the text to fit: "Bad data" with size 4 copies 3 bytes and ends as "Bad".
        size_t length = strnlen(text, size - 1);
        memcpy(buffer, text, length);
        buffer[length] = '\0';
    }
    return 0;
}

} // namespace boot

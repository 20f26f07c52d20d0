// UTF-16 partition names to UTF-8.
#ifndef PARTITIONING_EFI_GPT_UTF8_H
#define PARTITIONING_EFI_GPT_UTF8_H

#include "support/SupportDefs.h"

// Stops at a zero unit, after `length` units, at an unpaired surrogate, or
// at the first character that does not fit whole (one byte stays for the
// terminator; a character that does not fit is dropped entirely, so the
// result is always valid UTF-8). Returns the bytes written, terminator
// included; 0 for an empty buffer.
size_t to_utf8(const uint16* name, size_t length, char* buffer, size_t bufferSize);

#endif

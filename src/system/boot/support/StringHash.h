// The 32-bit string hash used by the package file system's lookup tables.
#ifndef SUPPORT_STRING_HASH_H
#define SUPPORT_STRING_HASH_H

#include "support/SupportDefs.h"

#include <stddef.h>

uint32 hash_hash_string(const char* string);
// The same over at most `length` characters.
uint32 hash_hash_string_part(const char* string, size_t length);

#endif

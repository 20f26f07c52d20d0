// The 32-bit string hash used by the package file system's lookup tables.
#ifndef SUPPORT_STRING_HASH_H
#define SUPPORT_STRING_HASH_H

#include "support/SupportDefs.h"

uint32 hash_hash_string(const char* string);

#endif

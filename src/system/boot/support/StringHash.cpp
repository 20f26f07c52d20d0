/*
 * Hashes a string by folding the top four bits back in, shifting left by four and mixing in each
 * character; "ab" gives 0x672.
 */
#include "support/StringHash.h"

uint32 hash_hash_string_part(const char* string, size_t length)
{
    uint32 hash = 0;
    for (; length > 0 && *string != '\0'; string++, length--) {
        // The characters count as signed bytes.
        hash = ((hash ^ (hash >> 28)) << 4) ^ (uint32)(int32)(int8)*string;
    }
    return hash;
}

uint32 hash_hash_string(const char* string)
{
    return hash_hash_string_part(string, SIZE_MAX);
}

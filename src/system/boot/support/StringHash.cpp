#include "support/StringHash.h"

uint32 hash_hash_string(const char* string)
{
    uint32 hash = 0;
    for (; *string != '\0'; string++) {
        // The characters count as signed bytes.
        hash = ((hash ^ (hash >> 28)) << 4) ^ (uint32)(int32)(int8)*string;
    }
    return hash;
}

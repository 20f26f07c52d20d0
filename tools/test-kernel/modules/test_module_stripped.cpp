// A module without a symbol table (the build strips it): the loader has no
// debug symbols to hand over, only the dynamic ones.
#include "module_export.h"

MODULE_EXPORT long stripped_base = 0x1000;

MODULE_EXPORT long stripped_offset(long x)
{
    return stripped_base + x;
}

static long (*const sOffset)(long) = stripped_offset;

MODULE_EXPORT long stripped_call(long x)
{
    return sOffset(x);
}

MODULE_EXPORT void stripped_init() {}

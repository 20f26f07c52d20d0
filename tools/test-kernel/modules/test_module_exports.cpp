// A module that exports functions and data and uses them itself: PLT calls
// (R_X86_64_JUMP_SLOT), GOT loads (R_X86_64_GLOB_DAT), pointers to exported
// symbols (R_X86_64_64) and to local data (R_X86_64_RELATIVE).
#include "module_export.h"

MODULE_EXPORT int exports_counter = 3;

MODULE_EXPORT int exports_value(int x)
{
    return x + exports_counter;
}

MODULE_EXPORT int exports_twice(int x)
{
    return exports_value(x) * 2;
}

MODULE_EXPORT int (*exports_functions[])(int) = {exports_value, exports_twice};

static const char* const sNames[] = {"value", "twice"};

MODULE_EXPORT const char* const* exports_names()
{
    return sNames;
}

MODULE_EXPORT void exports_init() {}

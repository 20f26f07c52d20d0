// A module whose data is mostly a linked table of names and function
// pointers, all of them relocated.
#include "module_export.h"

struct Entry {
    const char* name;
    int (*function)(int);
    const Entry* next;
};

MODULE_EXPORT int tables_square(int x)
{
    return x * x;
}

MODULE_EXPORT int tables_negate(int x)
{
    return -x;
}

static const Entry kLast = {"negate", tables_negate, nullptr};
static const Entry kFirst = {"square", tables_square, &kLast};

MODULE_EXPORT const Entry* tables_first()
{
    return &kFirst;
}

MODULE_EXPORT int tables_apply(const char* name, int x)
{
    for (const Entry* entry = tables_first(); entry != nullptr; entry = entry->next) {
        if (entry->name[0] == name[0])
            return entry->function(x);
    }
    return 0;
}

MODULE_EXPORT void tables_init() {}

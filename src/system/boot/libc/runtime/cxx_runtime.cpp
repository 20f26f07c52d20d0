// What compiled C++ and C code expects from the runtime: the stack
// protector's guard and failure handler, the pure-virtual trap, destructor
// registration, failed assertions, abort.
#include <assert.h>
#include <stdint.h>
#include <stdlib.h>

#include "loader/debug.h"

extern "C" {

// Any value but zero does; the loader's own code reads the guard from here
// (the stack protector in global-guard mode).
uintptr_t __stack_chk_guard = 0x2d5e6f9a3c4b8170ULL;

[[noreturn]] void __stack_chk_fail(void)
{
    panic("Stack smashing detected\n");
}

[[noreturn]] void __cxa_pure_virtual(void)
{
    panic("Pure virtual function called\n");
}

// The loader never returns to run static destructors, so they are not kept.
void* __dso_handle = &__dso_handle;

int __cxa_atexit(void (*)(void*), void*, void*)
{
    return 0;
}

void __assert_fail(const char* condition, const char* file, unsigned int line, const char* function)
{
    panic("Assertion failed: %s, %s:%u (%s)\n", condition, file, line, function);
}

void abort(void)
{
    panic("abort() called\n");
}

} // extern "C"

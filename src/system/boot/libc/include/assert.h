// Run-time and compile-time assertions of the loader's freestanding C library.
// Not include-guarded: each inclusion follows the NDEBUG in force, as the
// C standard asks.
#undef assert
#ifdef NDEBUG
#define assert(condition) ((void)0)
#else
#define assert(condition)                                                                          \
    ((condition) ? (void)0 : __assert_fail(#condition, __FILE__, __LINE__, __func__))
#endif

#ifndef ORVIA_LIBC_ASSERT_H
#define ORVIA_LIBC_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif

void __assert_fail(const char* condition, const char* file, unsigned int line, const char* function)
    __attribute__((noreturn));

#ifdef __cplusplus
}
#else
#define static_assert _Static_assert
#endif

#endif

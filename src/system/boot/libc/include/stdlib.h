// Allocation, number parsing and sorting of the loader's freestanding C library.
#ifndef ORVIA_LIBC_STDLIB_H
#define ORVIA_LIBC_STDLIB_H

#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

#ifdef __cplusplus
extern "C" {
#endif

// The loader heap; never mixed with the kernel-arguments allocator.
void* malloc(size_t size);
void free(void* address);
void* realloc(void* address, size_t newSize);
void* calloc(size_t count, size_t size);

void abort(void) __attribute__((noreturn));

long strtol(const char* string, char** _end, int base);
unsigned long strtoul(const char* string, char** _end, int base);
long long strtoll(const char* string, char** _end, int base);
unsigned long long strtoull(const char* string, char** _end, int base);
int atoi(const char* string);

void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));

int abs(int value);
long labs(long value);
long long llabs(long long value);

#ifdef __cplusplus
}
#endif

#endif

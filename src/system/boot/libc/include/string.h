// Memory and string functions of the loader's freestanding C library.
#ifndef ORVIA_LIBC_STRING_H
#define ORVIA_LIBC_STRING_H

#include <stddef.h>
#include <strings.h>

#ifdef __cplusplus
extern "C" {
#endif

// These functions follow the C and POSIX contracts: lengths count bytes, and the caller provides
// room for the result except where a function allocates it.
void* memcpy(void* destination, const void* source, size_t length);
// Unlike memcpy, this allows the two ranges to overlap.
void* memmove(void* destination, const void* source, size_t length);
void* memset(void* destination, int value, size_t length);
int memcmp(const void* a, const void* b, size_t length);
void* memchr(const void* source, int value, size_t length);

size_t strlen(const char* string);
size_t strnlen(const char* string, size_t maxLength);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t length);
char* strcpy(char* destination, const char* source);
// Adds no terminator when the source has length or more characters.
char* strncpy(char* destination, const char* source, size_t length);
// Returns the full source length, so a result of size or more means the copy was cut.
size_t strlcpy(char* destination, const char* source, size_t size);
size_t strlcat(char* destination, const char* source, size_t size);
char* strcat(char* destination, const char* source);
char* strncat(char* destination, const char* source, size_t length);
char* strchr(const char* string, int character);
char* strrchr(const char* string, int character);
char* strstr(const char* haystack, const char* needle);
// The copy comes from malloc, and the caller frees it.
char* strdup(const char* string);
char* strndup(const char* string, size_t maxLength);

#ifdef __cplusplus
}
#endif

#endif

// The loader's C library as the test sees it: its functions under the
// prefixed names it is built with here, beside the host's C library.
#ifndef TESTS_UNIT_LIBC_PREFIXED_LIBC_H
#define TESTS_UNIT_LIBC_PREFIXED_LIBC_H

#include <stdarg.h>
#include <stddef.h>

extern "C" {

// Separate from the host's errno: a test of the loader's functions has to clear and read this one,
// since the host's says nothing about them.
extern int orvia_libc_errno;

int orvia_libc_snprintf(char* buffer, size_t size, const char* format, ...);
// A va_list is used up by the call, so passing the same arguments to the host's version for
// comparison needs a va_copy made beforehand.
int orvia_libc_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int orvia_libc_sprintf(char* buffer, const char* format, ...);

void* orvia_libc_memcpy(void* destination, const void* source, size_t length);
void* orvia_libc_memset(void* destination, int value, size_t length);
// Unlike memcpy, this one is meant for overlapping memory, so overlap tests belong here.
void* orvia_libc_memmove(void* destination, const void* source, size_t length);
int orvia_libc_memcmp(const void* a, const void* b, size_t length);
size_t orvia_libc_strnlen(const char* string, size_t maxLength);
int orvia_libc_strcmp(const char* a, const char* b);
int orvia_libc_strncmp(const char* a, const char* b, size_t length);
char* orvia_libc_strncpy(char* destination, const char* source, size_t length);
// The size is that of the whole destination, including the NUL, while strncat's length limits only
// what is taken from the source.
size_t orvia_libc_strlcpy(char* destination, const char* source, size_t size);
size_t orvia_libc_strlcat(char* destination, const char* source, size_t size);
char* orvia_libc_strncat(char* destination, const char* source, size_t length);
char* orvia_libc_strchr(const char* string, int character);
char* orvia_libc_strrchr(const char* string, int character);
char* orvia_libc_strstr(const char* haystack, const char* needle);
char* orvia_libc_strndup(const char* string, size_t maxLength);
int orvia_libc_strcasecmp(const char* a, const char* b);
int orvia_libc_strncasecmp(const char* a, const char* b, size_t length);

// As in standard C, arguments must be EOF or fit an unsigned char, so a negative plain char needs
// a cast first. Results mean zero or nonzero; compare them with the host's only as such.
int orvia_libc_isalnum(int character);
int orvia_libc_isalpha(int character);
int orvia_libc_isblank(int character);
int orvia_libc_iscntrl(int character);
int orvia_libc_isdigit(int character);
int orvia_libc_isgraph(int character);
int orvia_libc_islower(int character);
int orvia_libc_isprint(int character);
int orvia_libc_ispunct(int character);
int orvia_libc_isspace(int character);
int orvia_libc_isupper(int character);
int orvia_libc_isxdigit(int character);
int orvia_libc_tolower(int character);
int orvia_libc_toupper(int character);

long orvia_libc_strtol(const char* string, char** _end, int base);
unsigned long orvia_libc_strtoul(const char* string, char** _end, int base);
int orvia_libc_atoi(const char* string);

void orvia_libc_qsort(void* base, size_t count, size_t size,
                      int (*compare)(const void*, const void*));
}

#endif

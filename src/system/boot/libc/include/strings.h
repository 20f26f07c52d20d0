// Case-insensitive comparison (ASCII only).
#ifndef ORVIA_LIBC_STRINGS_H
#define ORVIA_LIBC_STRINGS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns a negative, zero or positive value, as strcmp does, with letter case ignored.
int strcasecmp(const char* a, const char* b);
int strncasecmp(const char* a, const char* b, size_t length);

#ifdef __cplusplus
}
#endif

#endif

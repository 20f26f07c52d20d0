// strlcpy and strlcat for host C libraries that lack them; force-included
// into every host build of the loader code.
#ifndef ORVIA_LIBC_HOST_STRLCPY_H
#define ORVIA_LIBC_HOST_STRLCPY_H

#ifndef ORVIA_HOST_HAS_STRLCPY

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t strlcpy(char* destination, const char* source, size_t size);
size_t strlcat(char* destination, const char* source, size_t size);

#ifdef __cplusplus
}
#endif

#endif

#endif

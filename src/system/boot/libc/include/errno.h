// The loader's POSIX-style calls store a status_t here; the C library itself
// only uses the few codes below.
#ifndef ORVIA_LIBC_ERRNO_H
#define ORVIA_LIBC_ERRNO_H

#define ENOMEM 12
#define EINVAL 22
#define ERANGE 34

#ifdef __cplusplus
extern "C" {
#endif

extern int errno;

#ifdef __cplusplus
}
#endif

#endif

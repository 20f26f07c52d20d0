// The POSIX integer types of the loader.
#ifndef ORVIA_LIBC_SYS_TYPES_H
#define ORVIA_LIBC_SYS_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef int64_t off_t;
// Signed, so that a call can return either a byte count or a negative error; long is as wide as
// size_t under LP64.
typedef long ssize_t;
typedef uint32_t mode_t;
typedef uint64_t ino_t;
typedef int32_t dev_t;
typedef int32_t nlink_t;
typedef uint32_t uid_t;
typedef uint32_t gid_t;
typedef int32_t pid_t;
typedef int64_t time_t;
typedef int32_t blksize_t;
typedef int64_t blkcnt_t;

#endif

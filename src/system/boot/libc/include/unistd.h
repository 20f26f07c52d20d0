// Only what zlib's configuration header looks for here; the loader's file
// calls are the boot:: VFS calls of loader/vfs.h.
#ifndef ORVIA_LIBC_UNISTD_H
#define ORVIA_LIBC_UNISTD_H

#include <sys/types.h>

#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

#endif

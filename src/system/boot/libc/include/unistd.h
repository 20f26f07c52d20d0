// Only what zlib's configuration header looks for here; the loader's file
// calls are the boot:: VFS calls of loader/vfs.h.
#ifndef ORVIA_LIBC_UNISTD_H
#define ORVIA_LIBC_UNISTD_H

#include <sys/types.h>

#include <bits/seek_whence.h>

#endif

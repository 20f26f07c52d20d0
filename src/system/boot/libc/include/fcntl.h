// Open modes of the loader's VFS.
#ifndef ORVIA_LIBC_FCNTL_H
#define ORVIA_LIBC_FCNTL_H

#include <sys/types.h>

#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
// The access mode is a two-bit number, not flags: O_RDWR | O_CREAT is 0x0202, and masking gives
// 0x0002.
#define O_ACCMODE 0x0003
#define O_NONBLOCK 0x0080
#define O_EXCL 0x0100
#define O_CREAT 0x0200
#define O_TRUNC 0x0400
#define O_APPEND 0x0800
#define O_NOCTTY 0x1000

#include <bits/seek_whence.h>

#endif

// The origins of a seek; stdio.h, fcntl.h and unistd.h all offer them.
#ifndef ORVIA_LIBC_BITS_SEEK_WHENCE_H
#define ORVIA_LIBC_BITS_SEEK_WHENCE_H

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

#endif

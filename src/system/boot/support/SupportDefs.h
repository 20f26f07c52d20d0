// Basic integer types and helpers shared by every part of the boot loader.
#ifndef SUPPORT_SUPPORT_DEFS_H
#define SUPPORT_SUPPORT_DEFS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef uintptr_t addr_t;
typedef int64 bigtime_t;

typedef int32 status_t;

#define ROUND_UP(value, multiple) (((value) + (multiple) - 1) / (multiple) * (multiple))
#define ROUND_DOWN(value, multiple) ((value) / (multiple) * (multiple))

#define B_PACKED __attribute__((packed))

#endif

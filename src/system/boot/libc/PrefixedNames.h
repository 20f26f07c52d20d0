// Gives every function of this library a prefixed name, so that a host test
// can link the library beside the host's own C library. Force-included only
// into that test build; the EFI image uses the plain names.
#ifndef ORVIA_LIBC_PREFIXED_NAMES_H
#define ORVIA_LIBC_PREFIXED_NAMES_H

#define memcpy orvia_libc_memcpy
#define memmove orvia_libc_memmove
#define memset orvia_libc_memset
#define memcmp orvia_libc_memcmp
#define memchr orvia_libc_memchr
#define strlen orvia_libc_strlen
#define strnlen orvia_libc_strnlen
#define strcmp orvia_libc_strcmp
#define strncmp orvia_libc_strncmp
#define strcasecmp orvia_libc_strcasecmp
#define strncasecmp orvia_libc_strncasecmp
#define strcpy orvia_libc_strcpy
#define strncpy orvia_libc_strncpy
#define strlcpy orvia_libc_strlcpy
#define strlcat orvia_libc_strlcat
#define strcat orvia_libc_strcat
#define strncat orvia_libc_strncat
#define strchr orvia_libc_strchr
#define strrchr orvia_libc_strrchr
#define strstr orvia_libc_strstr
#define strdup orvia_libc_strdup
#define strndup orvia_libc_strndup
#define isalnum orvia_libc_isalnum
#define isalpha orvia_libc_isalpha
#define isblank orvia_libc_isblank
#define iscntrl orvia_libc_iscntrl
#define isdigit orvia_libc_isdigit
#define isgraph orvia_libc_isgraph
#define islower orvia_libc_islower
#define isprint orvia_libc_isprint
#define ispunct orvia_libc_ispunct
#define isspace orvia_libc_isspace
#define isupper orvia_libc_isupper
#define isxdigit orvia_libc_isxdigit
#define tolower orvia_libc_tolower
#define toupper orvia_libc_toupper
#define strtol orvia_libc_strtol
#define strtoul orvia_libc_strtoul
#define strtoll orvia_libc_strtoll
#define strtoull orvia_libc_strtoull
#define atoi orvia_libc_atoi
#define qsort orvia_libc_qsort
#define abs orvia_libc_abs
#define labs orvia_libc_labs
#define llabs orvia_libc_llabs
#define snprintf orvia_libc_snprintf
#define vsnprintf orvia_libc_vsnprintf
#define sprintf orvia_libc_sprintf
#define vsprintf orvia_libc_vsprintf
#define errno orvia_libc_errno

#endif

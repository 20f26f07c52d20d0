// Character classes of the "C" locale (ASCII).
#ifndef ORVIA_LIBC_CTYPE_H
#define ORVIA_LIBC_CTYPE_H

#ifdef __cplusplus
extern "C" {
#endif

// As in standard C, the argument is an unsigned char value or EOF, so a plain char that may be
// negative is cast to unsigned char first.
int isalnum(int character);
int isalpha(int character);
int isblank(int character);
int iscntrl(int character);
int isdigit(int character);
int isgraph(int character);
int islower(int character);
int isprint(int character);
int ispunct(int character);
int isspace(int character);
int isupper(int character);
int isxdigit(int character);
int tolower(int character);
int toupper(int character);

#ifdef __cplusplus
}
#endif

#endif

/* Output on the first serial port, the checks' report and the verdict. */
#ifndef FOREIGN_REPORT_H
#define FOREIGN_REPORT_H

#include <stdarg.h>
#include <stdint.h>

/* Formats %s, %c, %u and %x (64-bit values; %x with a 0x prefix) and %%. */
void print(const char* format, ...);

/* A check is a named group of expectations: its first few failures are
 * printed as they are found, and at its end one line says it held. */
void check_begin(const char* name);
/* Records a failure of the running check unless condition holds; returns
 * condition. */
int expect(int condition, const char* format, ...);
/* Ends the running check; when it held, prints the note after "ok: ". */
void check_end(const char* note, ...);
int checks_failed(void);

/* Ends the machine through the emulator's exit device: 33 after a pass, 35
 * after a failure. */
__attribute__((noreturn)) void finish(int passed);

void* memset(void* to, int value, unsigned long size);
void* memcpy(void* to, const void* from, unsigned long size);
int memcmp(const void* a, const void* b, unsigned long size);
unsigned long strnlen(const char* text, unsigned long limit);
int has_text(const char* haystack, unsigned long size, const char* needle);

#endif

/*
 * Formats text to the serial port by polling, groups expectations into named checks and turns the
 * outcome into the emulator's exit code. One check runs at a time: check_begin resets the shared
 * state, expect counts into it and check_end prints the summary. The count of failed checks lasts
 * across checks and decides the verdict. The memory and string functions at the end work without a
 * C library.
 */
#include "report.h"

#include "machine.h"

#define COM1 0x3f8
#define LINE_STATUS (COM1 + 5)
#define TRANSMIT_EMPTY 0x20
/* isa-debug-exit: the emulator exits with (value << 1) | 1. */
#define EXIT_PORT 0xf4
/* Through the exit device these become (16 << 1) | 1 = 33 and (17 << 1) | 1 = 35. */
#define EXIT_PASS 16
#define EXIT_FAIL 17
#define FAILURES_SHOWN_PER_CHECK 4

static const char* sCheck;
static unsigned sCheckFailures;
static unsigned sFailedChecks;

static void put_char(char c)
{
    /* Bounded, so that a missing UART cannot stop the kernel. */
    for (int i = 0; i < 100000 && !(inb(LINE_STATUS) & TRANSMIT_EMPTY); i++)
        pause();
    /* Written even when the wait above ran out, so a character may be lost but the kernel goes on. */
    outb(COM1, (uint8_t)c);
}

static void put_text(const char* text)
{
    while (*text != '\0') {
        if (*text == '\n')
            put_char('\r');
        put_char(*text++);
    }
}

static void put_number(uint64_t value, unsigned base)
{
    /* The longest case is 20 digits, for 2^64 - 1 in base 10. */
    char digits[24];
    int count = 0;
    /* Digits come out lowest first and are printed backwards below. The body runs at least once,
       so 0 prints as "0". */
    do {
        digits[count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    if (base == 16)
        put_text("0x");
    while (count > 0)
        put_char(digits[--count]);
}

static void print_list(const char* format, va_list arguments)
{
    for (; *format != '\0'; format++) {
        /* A lone % at the end of the format is printed as it is. */
        if (*format != '%' || format[1] == '\0') {
            if (*format == '\n')
                put_char('\r');
            put_char(*format);
            continue;
        }
        switch (*++format) {
        case 's': {
            const char* text = va_arg(arguments, const char*);
            put_text(text != 0 ? text : "(null)");
            break;
        }
        case 'c':
            put_char((char)va_arg(arguments, int));
            break;
        case 'u':
            /* Fetches 64 bits, so callers have to cast narrower values, as check_end does. */
            put_number(va_arg(arguments, uint64_t), 10);
            break;
        case 'x':
            put_number(va_arg(arguments, uint64_t), 16);
            break;
        /* Prints the character after the %, which is also how %% gives one percent sign. */
        default:
            put_char(*format);
            break;
        }
    }
}

void print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_list(format, arguments);
    va_end(arguments);
}

void check_begin(const char* name)
{
    sCheck = name;
    sCheckFailures = 0;
}

int expect(int condition, const char* format, ...)
{
    if (condition)
        return 1;
    /* Only the first failure of a check raises the number of failed checks; further ones raise
       just the check's own count. */
    if (sCheckFailures++ == 0)
        sFailedChecks++;
    if (sCheckFailures <= FAILURES_SHOWN_PER_CHECK) {
        print("check %s: FAIL: ", sCheck);
        va_list arguments;
        va_start(arguments, format);
        print_list(format, arguments);
        va_end(arguments);
        print("\n");
    }
    return 0;
}

void check_end(const char* note, ...)
{
    /* Needed only when failures went unprinted: with 7 of them, 4 were shown and this line gives
       the 7. */
    if (sCheckFailures > FAILURES_SHOWN_PER_CHECK)
        print("check %s: FAIL: %u failures in all\n", sCheck, (uint64_t)sCheckFailures);
    if (sCheckFailures == 0) {
        print("check %s: ok", sCheck);
        if (note != 0 && *note != '\0') {
            print(": ");
            va_list arguments;
            va_start(arguments, note);
            print_list(note, arguments);
            va_end(arguments);
        }
        print("\n");
    }
    sCheck = 0;
}

int checks_failed(void)
{
    return sFailedChecks;
}

void finish(int passed)
{
    print("foreign kernel: %s\n", passed ? "PASS" : "FAIL");
    outl(EXIT_PORT, passed ? EXIT_PASS : EXIT_FAIL);
    /* Reached when no exit device ends the machine at the write above. */
    halt_forever();
}

void* memset(void* to, int value, unsigned long size)
{
    unsigned char* bytes = to;
    while (size-- > 0)
        *bytes++ = (unsigned char)value;
    return to;
}

/* Copies upwards, so a target that overlaps the source from above would read bytes already
   overwritten. The compiler may also call this for struct assignments. */
void* memcpy(void* to, const void* from, unsigned long size)
{
    unsigned char* target = to;
    const unsigned char* source = from;
    while (size-- > 0)
        *target++ = *source++;
    return to;
}

int memcmp(const void* a, const void* b, unsigned long size)
{
    const unsigned char* left = a;
    const unsigned char* right = b;
    for (; size > 0; size--, left++, right++) {
        if (*left != *right)
            return *left < *right ? -1 : 1;
    }
    return 0;
}

unsigned long strnlen(const char* text, unsigned long limit)
{
    unsigned long length = 0;
    while (length < limit && text[length] != '\0')
        length++;
    return length;
}

int has_text(const char* haystack, unsigned long size, const char* needle)
{
    /* The haystack needs no terminator. A needle longer than it measures at most size + 1, so the
       loop does not run; an empty needle matches at once. */
    unsigned long length = strnlen(needle, size + 1);
    for (unsigned long i = 0; i + length <= size; i++) {
        if (memcmp(haystack + i, needle, length) == 0)
            return 1;
    }
    return 0;
}

/* The settings texts and the loader's log, as the kernel takes them over. */
#include "checks.h"
#include "paging.h"
#include "report.h"

/* Reads two things the loader left in kernel_args memory: the chain of settings entries and the
   debug log. Both are reached through addresses in the record, so each address is checked against
   that memory before anything is read through it. The texts expected here, including the layout of
   the entry line, must agree with what the loader is given and prints. */
#define MAX_SETTINGS 32
#define LOG_CAPACITY 16384
#define KERNEL_SETTINGS "kernel"
#define KERNEL_SETTINGS_TEXT "load_symbols true\nserial_debug_output true\n"

void check_driver_settings(const struct kernel_args* args)
{
    check_begin("driver_settings_list");
    unsigned count = 0, kernel = 0;
    uint64_t next = args->driver_settings_list;
    /* The limit also ends a chain that loops back on itself. A chain of exactly 32 entries passes,
       as next is then 0. */
    while (next != 0 &&
           expect(count < MAX_SETTINGS, "more than %u entries", (uint64_t)MAX_SETTINGS)) {
        /* Without a readable entry there is no next to follow, so the walk stops here, while later
           failures only skip to the next entry. */
        if (!expect(in_kernel_args_memory(args, next, sizeof(struct driver_settings_entry)),
                    "entry %x is not in kernel_args memory", next))
            break;
        const struct driver_settings_entry* entry = (const struct driver_settings_entry*)next;
        next = entry->next;
        count++;
        unsigned long nameLength = strnlen(entry->name, sizeof(entry->name));
        if (!expect(nameLength > 0 && nameLength < sizeof(entry->name),
                    "entry %u: no name ending within 32 bytes", (uint64_t)count))
            continue;
        /* The text needs one byte more for its closing zero. The cast comes before the addition,
           so that the largest 32-bit size does not wrap to 0. */
        if (!expect(in_kernel_args_memory(args, entry->buffer, (uint64_t)entry->size + 1),
                    "%s: text %x of %u bytes is not in kernel_args memory", entry->name,
                    entry->buffer, (uint64_t)entry->size))
            continue;
        const char* text = (const char*)entry->buffer;
        /* Holds only if the first zero byte comes right after size bytes: neither inside the text
           nor missing. */
        expect(strnlen(text, entry->size + 1) == entry->size, "%s: size %u, text of %u bytes",
               entry->name, (uint64_t)entry->size, (uint64_t)strnlen(text, entry->size + 1));
        /* sizeof includes the closing zero, so a longer name that merely starts with "kernel" does
           not match. */
        if (memcmp(entry->name, KERNEL_SETTINGS, sizeof(KERNEL_SETTINGS)) == 0) {
            kernel++;
            /* The text is 43 bytes, and the 44th compared is its closing zero. */
            expect(entry->size == sizeof(KERNEL_SETTINGS_TEXT) - 1 &&
                       memcmp(text, KERNEL_SETTINGS_TEXT, sizeof(KERNEL_SETTINGS_TEXT)) == 0,
                   "%s: not the settings file's text", entry->name);
        }
    }
    expect(kernel == 1, "the \"%s\" settings listed %u times", KERNEL_SETTINGS, (uint64_t)kernel);
    check_end("%u entries, \"%s\" as written", (uint64_t)count, KERNEL_SETTINGS);
}

/* Writes 0x and lower-case digits without leading zeros; out needs up to 19 bytes. */
static void hex(char* out, uint64_t value)
{
    char digits[17];
    int count = 0;
    /* Digits come out lowest first and are reversed below: 0x1a3 is collected as 3, a, 1. Testing
       at the end gives 0 its one digit. */
    do {
        digits[count++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    *out++ = '0';
    *out++ = 'x';
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
}

void check_debug_log(const struct kernel_args* args)
{
    check_begin("debug_log");
    uint64_t size = args->debug_log_size;
    if (!expect(size > 0 && size <= LOG_CAPACITY &&
                    in_kernel_args_memory(args, args->debug_log, size),
                "%x of %u bytes is not in kernel_args memory", args->debug_log, size)) {
        /* Closes the check begun above before leaving, since the log can't be read. */
        check_end("");
        return;
    }
    const char* log = (const char*)args->debug_log;
    /* The log is counted, not zero-terminated, so a zero byte within size is an error. */
    expect(strnlen(log, size) == size, "a zero byte at %u of %u", (uint64_t)strnlen(log, size),
           size);
    expect(has_text(log, size, "Welcome to the Orvia boot loader!\n"), "no welcome line");
    expect(has_text(log, size, "load kernel kernel_x86_64...\n"), "no kernel loading line");
    /* The last summary before the copy names the entry this kernel runs at. */
    char line[40] = "  entry: ";
    /* The number starts after the 9 characters already in line; with 18 more, the newline and the
       zero, 29 of the 40 bytes are used at most. */
    hex(line + 9, (uint64_t)_start);
    unsigned long length = strnlen(line, sizeof(line));
    /* The newline ends the number, so that 0x1000 is not found in a line saying 0x10000. */
    line[length] = '\n';
    line[length + 1] = '\0';
    expect(has_text(log, size, line), "no line \"  entry: %x\"", (uint64_t)_start);
    check_end("%u bytes with the welcome, the kernel and its entry", size);
}

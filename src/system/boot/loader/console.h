// The text console as the generic loader sees it: key codes, colours, cursor,
// and the C library's standard streams.
#ifndef LOADER_CONSOLE_H
#define LOADER_CONSOLE_H

#include "loader/vfs.h"

// Key codes of console_wait_for_key: a printable key is its character.
#define CONSOLE_KEY_UP 0x40000000
#define CONSOLE_KEY_DOWN 0x40000001
#define CONSOLE_KEY_LEFT 0x40000002
#define CONSOLE_KEY_RIGHT 0x40000003
#define CONSOLE_KEY_PAGE_UP 0x40000004
#define CONSOLE_KEY_PAGE_DOWN 0x40000005
#define CONSOLE_KEY_HOME 0x40000006
#define CONSOLE_KEY_END 0x40000007
#define CONSOLE_KEY_ESCAPE 0x1b

// The 16 text colours.
enum console_color {
    BLACK = 0,
    BLUE = 1,
    GREEN = 2,
    CYAN = 3,
    RED = 4,
    MAGENTA = 5,
    BROWN = 6,
    LIGHT_GRAY = 7,
    DARK_GRAY = 8,
    BRIGHT_BLUE = 9,
    BRIGHT_GREEN = 10,
    BRIGHT_CYAN = 11,
    BRIGHT_RED = 12,
    BRIGHT_MAGENTA = 13,
    YELLOW = 14,
    WHITE = 15,
};

extern ConsoleNode* gConsoleNode;

status_t console_init();
void console_clear_screen();
int32 console_width();
int32 console_height();
void console_set_cursor(int32 x, int32 y);
void console_show_cursor();
void console_hide_cursor();
void console_set_color(int32 foreground, int32 background);
int console_wait_for_key();

namespace boot {

// The standard streams are console nodes; formatted output writes through
// ConsoleNode::Write, at most 511 characters per call.
extern ConsoleNode* stdin;
extern ConsoleNode* stdout;
extern ConsoleNode* stderr;

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* format, va_list args);
int puts(const char* string);
int putchar(int character);

} // namespace boot

#endif

// Loader-wide debug output and the fatal stop.
#ifndef LOADER_DEBUG_H
#define LOADER_DEBUG_H

#include <stdarg.h>

#include "support/SupportDefs.h"

// Writes to the debug log and the serial line, never to the screen.
void dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the message on the text screen and stops for good.
[[noreturn]] void panic(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif

#include "serial.h"

#include <stdarg.h>
#include <stdio.h>

#include "ports.h"

namespace
{

constexpr uint16 kBase = 0x3f8;
constexpr uint8 kTransmitEmpty = 0x20;
// Without a UART behind the port the status never changes; give up then
// rather than hang.
constexpr uint32 kMaxPolls = 100000;

void put(char character)
{
    for (uint32 i = 0; i < kMaxPolls && (in8(kBase + 5) & kTransmitEmpty) == 0; i++)
        asm volatile("pause");
    out8(kBase, character);
}

} // namespace

void serial_init()
{
    out8(kBase + 1, 0x00); // no interrupts
    out8(kBase + 3, 0x80); // divisor latch
    out8(kBase + 0, 0x01); // 115200 baud
    out8(kBase + 1, 0x00);
    out8(kBase + 3, 0x03); // 8 data bits, no parity, 1 stop bit
    out8(kBase + 2, 0xc7); // FIFOs on and cleared
    out8(kBase + 4, 0x03); // DTR, RTS
}

void serial_write(const char* text)
{
    for (; *text != '\0'; text++) {
        if (*text == '\n')
            put('\r');
        put(*text);
    }
}

void serial_printf(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    serial_write(line);
}

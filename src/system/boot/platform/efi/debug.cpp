// dprintf's log buffer and serial output, and the fatal stop.
#include "loader/debug.h"
#include "loader/boot_state.h"

#include <stdio.h>
#include <string.h>

#include "loader/console.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/serial.h"

namespace
{

// Whole messages only: the buffer never wraps, so the kernel gets the start of
// the log intact.
char sBuffer[16384];
uint32 sBufferPosition = 0;

} // namespace

void dprintf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    if (length <= 0)
        return;
    // vsnprintf returns the untruncated length, so a 600-byte message is cut to the 511 bytes that
    // text really holds.
    if ((size_t)length >= sizeof(text))
        length = sizeof(text) - 1;

    // A message that does not fit is left out of the buffer but still goes to the serial port; a
    // later, shorter one may still fit.
    if (sBufferPosition + length <= sizeof(sBuffer)) {
        memcpy(sBuffer + sBufferPosition, text, length);
        sBufferPosition += length;
    }

    serial_puts(text, length);
}

void panic(const char* format, ...)
{
    platform_switch_to_text_mode();

    boot::printf("*** PANIC ***\n");
    va_list args;
    va_start(args, format);
    boot::vprintf(format, args);
    va_end(args);

    while (true)
        firmware_stall(1000000);
}

char* platform_debug_get_log_buffer(size_t* _size)
{
    if (_size != nullptr)
        *_size = sizeof(sBuffer);
    return sBuffer;
}

void debug_cleanup()
{
    gKernelArgs.debug_syslog_enabled = false;

    char* log = (char*)kernel_args_malloc(sBufferPosition, 1);
    gKernelArgs.debug_log = log;
    if (log == nullptr)
        return;

    memcpy(log, sBuffer, sBufferPosition);
    gKernelArgs.debug_log_size = sBufferPosition;
}

namespace
{

void reset_state()
{
    memset(sBuffer, 0, sizeof(sBuffer));
    sBufferPosition = 0;
}

BootStateReset sStateReset(reset_state);

} // namespace

// The loader's standard streams: formatted output goes to the console node.
#include <stdio.h>
#include <string.h>

#include "loader/console.h"

namespace boot
{

ConsoleNode* stdin = nullptr;
ConsoleNode* stdout = nullptr;
ConsoleNode* stderr = nullptr;

int vprintf(const char* format, va_list args)
{
    char text[512];
    int length = vsnprintf(text, sizeof(text), format, args);
    if (length <= 0)
        return length;
    if ((size_t)length >= sizeof(text))
        length = sizeof(text) - 1;

    // Once the boot services are left the streams are gone.
    if (stdout != nullptr)
        stdout->Write(text, length);
    return length;
}

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vprintf(format, args);
    va_end(args);
    return length;
}

int puts(const char* string)
{
    if (stdout != nullptr) {
        stdout->Write(string, strlen(string));
        stdout->Write("\n", 1);
    }
    return 0;
}

int putchar(int character)
{
    char byte = (char)character;
    if (stdout != nullptr)
        stdout->Write(&byte, 1);
    return (unsigned char)byte;
}

} // namespace boot

// Shared pieces of the formatted output: the bounded output buffer and one
// conversion's flags, width and precision.
#ifndef ORVIA_LIBC_FORMAT_OUTPUT_H
#define ORVIA_LIBC_FORMAT_OUTPUT_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

namespace format
{

// Keeps at most size - 1 characters and a terminator, and counts all of them.
class FormatOutput
{
public:
    FormatOutput(char* buffer, size_t size) : fBuffer(buffer), fSize(size), fCount(0) {}

    void Write(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; i++)
            Put(text[i]);
    }

    void Repeat(char character, size_t count)
    {
        for (size_t i = 0; i < count; i++)
            Put(character);
    }

    int Finish()
    {
        if (fSize > 0)
            fBuffer[fCount < fSize ? fCount : fSize - 1] = '\0';
        return fCount <= INT_MAX ? (int)fCount : -1;
    }

private:
    void Put(char character)
    {
        if (fCount + 1 < fSize)
            fBuffer[fCount] = character;
        fCount++;
    }

    char* fBuffer;
    size_t fSize;
    size_t fCount;
};

enum {
    kLeft = 0x01,
    kPlus = 0x02,
    kSpace = 0x04,
    kAlternate = 0x08,
    kZeroPad = 0x10,
};

struct Conversion {
    uint32_t flags = 0;
    int width = 0;
    int precision = -1;
};

// Writes the prefix (sign, "0x"), `zeros` leading zeros, the digits and the
// padding to the width.
void emit_field(FormatOutput& out, const Conversion& conversion, const char* prefix,
                const char* digits, size_t digitCount, size_t zeros);

// %g and %G.
void format_general(FormatOutput& out, Conversion conversion, double value, bool upperCase);

} // namespace format

#endif

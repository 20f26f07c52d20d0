// Bounded copying and appending that always terminate and report the length
// the whole text would have had.
#include <string.h>

extern "C" {

size_t strlcpy(char* destination, const char* source, size_t size)
{
    const size_t length = strlen(source);
    if (size > 0) {
        const size_t copied = length < size ? length : size - 1;
        memcpy(destination, source, copied);
        destination[copied] = '\0';
    }
    return length;
}

size_t strlcat(char* destination, const char* source, size_t size)
{
    // Without a terminator in the buffer nothing is appended, and the result
    // still says how long the whole text would have been.
    const size_t used = strnlen(destination, size);
    if (used == size)
        return size + strlen(source);
    return used + strlcpy(destination + used, source, size - used);
}

} // extern "C"

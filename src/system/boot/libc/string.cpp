// Memory and string functions.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{

inline bool word_aligned(const void* a, const void* b)
{
    return (((uintptr_t)a | (uintptr_t)b) & (sizeof(uint64_t) - 1)) == 0;
}

} // namespace

extern "C" {

void* memcpy(void* destination, const void* source, size_t length)
{
    uint8_t* to = (uint8_t*)destination;
    const uint8_t* from = (const uint8_t*)source;
    if (word_aligned(to, from)) {
        for (; length >= sizeof(uint64_t); length -= sizeof(uint64_t)) {
            *(uint64_t*)to = *(const uint64_t*)from;
            to += sizeof(uint64_t);
            from += sizeof(uint64_t);
        }
    }
    while (length-- > 0)
        *to++ = *from++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t length)
{
    uint8_t* to = (uint8_t*)destination;
    const uint8_t* from = (const uint8_t*)source;
    if (to <= from || to >= from + length)
        return memcpy(destination, source, length);
    // Overlapping with the destination above: copy from the end.
    while (length-- > 0)
        to[length] = from[length];
    return destination;
}

void* memset(void* destination, int value, size_t length)
{
    uint8_t* to = (uint8_t*)destination;
    const uint8_t byte = (uint8_t)value;
    if (word_aligned(to, to)) {
        const uint64_t pattern = byte * 0x0101010101010101ULL;
        for (; length >= sizeof(uint64_t); length -= sizeof(uint64_t)) {
            *(uint64_t*)to = pattern;
            to += sizeof(uint64_t);
        }
    }
    while (length-- > 0)
        *to++ = byte;
    return destination;
}

int memcmp(const void* a, const void* b, size_t length)
{
    const uint8_t* left = (const uint8_t*)a;
    const uint8_t* right = (const uint8_t*)b;
    for (size_t i = 0; i < length; i++) {
        if (left[i] != right[i])
            return left[i] - right[i];
    }
    return 0;
}

void* memchr(const void* source, int value, size_t length)
{
    const uint8_t* bytes = (const uint8_t*)source;
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] == (uint8_t)value)
            return (void*)(bytes + i);
    }
    return NULL;
}

size_t strlen(const char* string)
{
    const char* end = string;
    while (*end != '\0')
        end++;
    return end - string;
}

size_t strnlen(const char* string, size_t maxLength)
{
    size_t length = 0;
    while (length < maxLength && string[length] != '\0')
        length++;
    return length;
}

int strcmp(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return (uint8_t)*a - (uint8_t)*b;
}

int strncmp(const char* a, const char* b, size_t length)
{
    for (; length > 0; length--, a++, b++) {
        if (*a != *b || *a == '\0')
            return (uint8_t)*a - (uint8_t)*b;
    }
    return 0;
}

char* strcpy(char* destination, const char* source)
{
    char* to = destination;
    while ((*to++ = *source++) != '\0')
        ;
    return destination;
}

char* strncpy(char* destination, const char* source, size_t length)
{
    size_t i = 0;
    for (; i < length && source[i] != '\0'; i++)
        destination[i] = source[i];
    for (; i < length; i++)
        destination[i] = '\0';
    return destination;
}

char* strcat(char* destination, const char* source)
{
    strcpy(destination + strlen(destination), source);
    return destination;
}

char* strncat(char* destination, const char* source, size_t length)
{
    char* to = destination + strlen(destination);
    const size_t copied = strnlen(source, length);
    memcpy(to, source, copied);
    to[copied] = '\0';
    return destination;
}

char* strchr(const char* string, int character)
{
    for (;; string++) {
        if (*string == (char)character)
            return (char*)string;
        if (*string == '\0')
            return NULL;
    }
}

char* strrchr(const char* string, int character)
{
    const char* last = NULL;
    for (;; string++) {
        if (*string == (char)character)
            last = string;
        if (*string == '\0')
            return (char*)last;
    }
}

char* strstr(const char* haystack, const char* needle)
{
    const size_t needleLength = strlen(needle);
    for (; *haystack != '\0' || needleLength == 0; haystack++) {
        if (strncmp(haystack, needle, needleLength) == 0)
            return (char*)haystack;
    }
    return NULL;
}

char* strndup(const char* string, size_t maxLength)
{
    const size_t length = strnlen(string, maxLength);
    char* copy = (char*)malloc(length + 1);
    if (copy == NULL)
        return NULL;
    memcpy(copy, string, length);
    copy[length] = '\0';
    return copy;
}

char* strdup(const char* string)
{
    return strndup(string, (size_t)-1);
}

} // extern "C"

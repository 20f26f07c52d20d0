// Memory and string functions.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Bytes are compared as unsigned, so 0x80 ranks above 0x7F; a length of 0 reads nothing and yields
// 0.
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
    return nullptr;
}

size_t strlen(const char* string)
{
    const char* end = string;
    while (*end != '\0')
        end++;
    return end - string;
}

// The bound is tested before the byte is read, so `string` needs no terminator within `maxLength`
// bytes.
size_t strnlen(const char* string, size_t maxLength)
{
    size_t length = 0;
    while (length < maxLength && string[length] != '\0')
        length++;
    return length;
}

// Stops at the first difference or at the end of `a`. For "ab" and "abc" the result is 0 - 'c',
// that is -99.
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

// A source of `length` or more characters leaves the destination without a terminator; a shorter
// one is padded with zeros up to `length`.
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

// `length` limits what is taken from `source`, not the buffer: the destination needs room for its
// old text, the copied characters and a terminator.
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
            return nullptr;
    }
}

char* strrchr(const char* string, int character)
{
    const char* last = nullptr;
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
    return nullptr;
}

char* strndup(const char* string, size_t maxLength)
{
    const size_t length = strnlen(string, maxLength);
    char* copy = (char*)malloc(length + 1);
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, string, length);
    copy[length] = '\0';
    return copy;
}

char* strdup(const char* string)
{
    return strndup(string, (size_t)-1);
}

} // extern "C"

// Case-insensitive comparison.
#include <ctype.h>
#include <strings.h>

extern "C" {

int strncasecmp(const char* a, const char* b, size_t length)
{
    for (; length > 0; length--, a++, b++) {
        // The casts keep bytes above 0x7F in the range tolower() accepts. Lowering both sides
        // makes "ABC" and "abc" compare equal.
        const int left = tolower((unsigned char)*a);
        const int right = tolower((unsigned char)*b);
        if (left != right || left == '\0')
            return left - right;
    }
    return 0;
}

int strcasecmp(const char* a, const char* b)
{
    return strncasecmp(a, b, (size_t)-1);
}

} // extern "C"

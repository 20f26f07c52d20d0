// Absolute values.
#include <stdlib.h>

extern "C" {

// Each function negates a negative argument; the type's most negative value has no positive
// counterpart.
int abs(int value)
{
    return value < 0 ? -value : value;
}

long labs(long value)
{
    return value < 0 ? -value : value;
}

long long llabs(long long value)
{
    return value < 0 ? -value : value;
}

} // extern "C"

// The C allocation functions of the EFI image are the loader heap.
#include <stdlib.h>

#include "loader/heap.h"

extern "C" {

void* malloc(size_t size)
{
    return heap::malloc(size);
}

void free(void* address)
{
    heap::free(address);
}

void* realloc(void* address, size_t newSize)
{
    return heap::realloc(address, newSize);
}

void* calloc(size_t count, size_t size)
{
    return heap::calloc(count, size);
}

} // extern "C"

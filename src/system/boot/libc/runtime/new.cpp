// Object creation on the loader heap. Loader code creates objects with
// new(std::nothrow) and checks the result; the plain forms cannot throw here,
// so running out of memory in them stops the loader instead of handing a null
// pointer to code that may not check it.
#include <new>
#include <stdlib.h>

#include "loader/debug.h"

const std::nothrow_t std::nothrow{};

namespace
{

void* allocate_or_panic(size_t size)
{
    void* address = malloc(size);
    if (address == nullptr)
        panic("Out of memory: could not allocate %zu bytes\n", size);
    return address;
}

} // namespace

void* operator new(size_t size)
{
    return allocate_or_panic(size);
}

void* operator new[](size_t size)
{
    return allocate_or_panic(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size);
}

void operator delete(void* address) noexcept
{
    free(address);
}

void operator delete[](void* address) noexcept
{
    free(address);
}

void operator delete(void* address, size_t) noexcept
{
    free(address);
}

void operator delete[](void* address, size_t) noexcept
{
    free(address);
}

void operator delete(void* address, const std::nothrow_t&) noexcept
{
    free(address);
}

void operator delete[](void* address, const std::nothrow_t&) noexcept
{
    free(address);
}

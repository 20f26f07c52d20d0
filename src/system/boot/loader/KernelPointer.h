// A pointer field of a record shared with the kernel: always 64 bits wide and
// unaligned. It holds a loader pointer while the loader runs and is overwritten
// with the kernel address of the same memory just before the hand-off.
#ifndef LOADER_KERNEL_POINTER_H
#define LOADER_KERNEL_POINTER_H

#include "support/SupportDefs.h"

template <typename Type>
class KernelPointer
{
public:
    Type* Pointer() const { return (Type*)(addr_t)fValue; }
    operator Type*() const { return Pointer(); }

    template <typename T = Type>
    T* operator->() const
    {
        return Pointer();
    }

    template <typename T = Type>
    T& operator*() const
    {
        return *Pointer();
    }

    KernelPointer& operator=(Type* pointer)
    {
        fValue = (uint64)(addr_t)pointer;
        return *this;
    }

    // The raw 64-bit value: a loader address before the hand-off's conversion,
    // a kernel address after it.
    uint64 Get() const { return fValue; }
    void SetTo(uint64 value) { fValue = value; }

private:
    uint64 fValue;
} B_PACKED;

static_assert(sizeof(KernelPointer<void>) == 8);
static_assert(alignof(KernelPointer<void>) == 1);

#endif

// Loader addresses in records for the kernel become kernel addresses just
// before the hand-off.
#ifndef LOADER_KERNEL_ADDRESS_H
#define LOADER_KERNEL_ADDRESS_H

#include "loader/KernelPointer.h"

// Replaces a loader address by its kernel address; null, and an address
// without one, stay as they are.
void convert_kernel_pointer(uint64& value);

template <typename Type>
void convert_kernel_pointer(KernelPointer<Type>& pointer)
{
    uint64 value = pointer.Get();
    convert_kernel_pointer(value);
    pointer.SetTo(value);
}

#endif

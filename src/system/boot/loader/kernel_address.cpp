/*
 * Translates an address in place through the platform; a failed lookup leaves the value as it was.
 */
#include "loader/kernel_address.h"

#include "loader/platform.h"

void convert_kernel_pointer(uint64& value)
{
    uint64 kernelAddress;
    if (value != 0 && platform_bootloader_address_to_kernel_address((void*)(addr_t)value,
                                                                    &kernelAddress) == STATUS_OK)
        value = kernelAddress;
}

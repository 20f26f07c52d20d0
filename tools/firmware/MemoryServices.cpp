// The firmware's memory map, leaving the boot services, and the runtime
// services' switch to virtual addresses.
#include <cstring>

#include "firmware/Firmware.h"

namespace sim
{

namespace
{

const uint64_t k4GiB = 0x100000000ULL;

bool is_runtime(const efi_memory_descriptor& descriptor)
{
    return (descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0;
}

} // namespace

void Firmware::CheckBootService(bool memoryService) const
{
    if (fBootServicesExited)
        throw std::logic_error("sim: boot service called after ExitBootServices");
    // The memory services are exempt because a refused map key obliges the program to fetch the
    // map again, which may take a new buffer.
    if (fExitBootServicesTried && !memoryService)
        throw std::logic_error(
            "sim: a boot service other than memory allocation called after ExitBootServices "
            "failed");
}

std::vector<efi_memory_descriptor> Firmware::MemoryMap() const
{
    std::vector<efi_memory_descriptor> map = fArena.MemoryMap();
    if (fMemoryAbove4G != 0)
        map.push_back(
            {EfiConventionalMemory, k4GiB, 0, fMemoryAbove4G / EFI_PAGE_SIZE, EFI_MEMORY_WB});
    map.insert(map.end(), fExtraDescriptors.begin(), fExtraDescriptors.end());
    return map;
}

efi_status Firmware::GetMemoryMap(efi_uintn* mapSize, efi_memory_descriptor* map, efi_uintn* mapKey,
                                  efi_uintn* descriptorSize, uint32_t* descriptorVersion)
{
    if (mapSize == nullptr)
        return EFI_INVALID_PARAMETER;
    std::vector<efi_memory_descriptor> descriptors = MemoryMap();
    efi_uintn needed = descriptors.size() * fDescriptorSize;
    // Size and version are reported before the buffer is checked, so a probing call with too small
    // a buffer still learns the stride.
    if (descriptorSize != nullptr)
        *descriptorSize = fDescriptorSize;
    if (descriptorVersion != nullptr)
        *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
    // Checked before the null test, so a size of 0 with a null map is a valid way to ask for the
    // size: 10 descriptors of 48 bytes give 480.
    if (*mapSize < needed) {
        *mapSize = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (map == nullptr)
        return EFI_INVALID_PARAMETER;

    uint8_t* out = (uint8_t*)map;
    for (const efi_memory_descriptor& descriptor : descriptors) {
        // Clears the whole slot, as the descriptor fills only its start and the rest would
        // otherwise keep the caller's old bytes.
        memset(out, 0, fDescriptorSize);
        memcpy(out, &descriptor, sizeof(descriptor));
        out += fDescriptorSize;
    }
    *mapSize = needed;
    if (mapKey != nullptr)
        *mapKey = fArena.MapKey();
    return EFI_SUCCESS;
}

efi_status Firmware::ExitBootServices(efi_handle image, efi_uintn mapKey)
{
    // A wrong handle is refused before the attempt is recorded, so the other boot services stay
    // usable.
    if (image != ImageHandle())
        return EFI_INVALID_PARAMETER;
    // Set before the key is checked, since even a refused attempt limits the program to the memory
    // services.
    fExitBootServicesTried = true;
    if (fExitMapChanges > 0) {
        // Something of the firmware's own ran and allocated memory.
        fExitMapChanges--;
        efi_physical_address address;
        // The page is not freed, so the map really differs from the one the caller holds. With
        // exit_map_changes = 1 the first call fails and a second with a fresh key succeeds.
        fArena.AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &address);
    }
    if (mapKey != fArena.MapKey())
        return EFI_INVALID_PARAMETER;

    // From here on CheckBootService throws for memory services too.
    fBootServicesExited = true;
    // What belongs to the boot services goes from the system table.
    fSystemTable.ConsoleInHandle = nullptr;
    fSystemTable.ConIn = nullptr;
    fSystemTable.ConsoleOutHandle = nullptr;
    fSystemTable.ConOut = nullptr;
    fSystemTable.StandardErrorHandle = nullptr;
    fSystemTable.StdErr = nullptr;
    fSystemTable.BootServices = nullptr;
    return EFI_SUCCESS;
}

efi_status Firmware::SetVirtualAddressMap(efi_uintn mapSize, efi_uintn descriptorSize,
                                          uint32_t descriptorVersion, efi_memory_descriptor* map)
{
    // Only once, and only after the boot services are left.
    if (!fBootServicesExited || !fVirtualMap.empty())
        return EFI_UNSUPPORTED;
    // The size is tested before the remainder is taken, which keeps a descriptor size of 0 from
    // dividing by zero.
    if (map == nullptr || descriptorSize < sizeof(efi_memory_descriptor) ||
        descriptorVersion != EFI_MEMORY_DESCRIPTOR_VERSION || mapSize % descriptorSize != 0)
        return EFI_INVALID_PARAMETER;

    std::vector<efi_memory_descriptor> given;
    for (efi_uintn offset = 0; offset < mapSize; offset += descriptorSize) {
        efi_memory_descriptor descriptor;
        // Steps by the caller's descriptor size, which may exceed the structure, and copies so
        // that alignment does not matter.
        memcpy(&descriptor, (const uint8_t*)map + offset, sizeof(descriptor));
        if (is_runtime(descriptor))
            given.push_back(descriptor);
    }
    // Every runtime region of the firmware needs its new address.
    for (const efi_memory_descriptor& own : MemoryMap()) {
        if (!is_runtime(own))
            continue;
        bool found = false;
        // Start and page count must both match: a runtime region passed in two halves does not
        // count as found.
        for (const efi_memory_descriptor& descriptor : given)
            found = found || (descriptor.PhysicalStart == own.PhysicalStart &&
                              descriptor.NumberOfPages == own.NumberOfPages);
        if (!found)
            return EFI_NO_MAPPING;
    }
    // Stored only on success, so a refused call can be repeated with a corrected map, while a
    // stored region blocks a second switch.
    fVirtualMap = given;
    return EFI_SUCCESS;
}

} // namespace sim

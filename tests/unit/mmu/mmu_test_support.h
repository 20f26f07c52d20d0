// Helpers of the memory tests: memory maps as firmware lays them out, the
// loader's log.
#ifndef TESTS_UNIT_MMU_MMU_TEST_SUPPORT_H
#define TESTS_UNIT_MMU_MMU_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/Machine.h"
#include "loader/platform.h"
#include "platform/efi/uefi/memory.h"
#include "support/LoaderLog.h"
#include "support/PanicText.h"

namespace mmu_test
{

const uint64_t kMiB = 0x100000;
const uint64_t kGiB = 0x40000000;

// Descriptors descriptorSize apart, the bytes between them filled with junk
// that a reader must skip.
struct MemoryMap {
    std::vector<uint8_t> bytes;
    size_t descriptor_size;

    // Each descriptor is copied to the start of its own step: a size of 48 leaves 8 bytes of 0xee
    // behind the 40-byte structure. The size must not be smaller than the structure, or the last
    // copy would run past the buffer.
    MemoryMap(const std::vector<efi_memory_descriptor>& descriptors, size_t descriptorSize)
        : bytes(descriptors.size() * descriptorSize, 0xee), descriptor_size(descriptorSize)
    {
        for (size_t i = 0; i < descriptors.size(); i++)
            memcpy(bytes.data() + i * descriptorSize, &descriptors[i], sizeof(descriptors[i]));
    }

    efi_memory_descriptor* Data() { return (efi_memory_descriptor*)bytes.data(); }
    size_t Size() const { return bytes.size(); }
    efi_memory_descriptor At(size_t index) const
    {
        efi_memory_descriptor descriptor;
        // Copied out instead of read through a pointer, because the step need not keep entries
        // aligned. The index is not checked.
        memcpy(&descriptor, bytes.data() + index * descriptor_size, sizeof(descriptor));
        return descriptor;
    }
};

// The firmware's current map.
inline MemoryMap fetch_memory_map(efi_uintn* key = nullptr)
{
    efi_boot_services* services = sim::Firmware::Current().BootServices();
    efi_uintn size = 0, mapKey = 0, descriptorSize = 0;
    uint32_t version = 0;
    // Asking with size 0 yields the buffer size and the step between descriptors, both needed
    // before the real call.
    EXPECT_EQ(services->GetMemoryMap(&size, nullptr, &mapKey, &descriptorSize, &version),
              EFI_BUFFER_TOO_SMALL);
    MemoryMap map({}, descriptorSize);
    map.bytes.resize(size);
    EXPECT_EQ(services->GetMemoryMap(&size, map.Data(), &mapKey, &descriptorSize, &version),
              EFI_SUCCESS);
    // In UEFI, ExitBootServices accepts the key only while the map is unchanged.
    if (key != nullptr)
        *key = mapKey;
    return map;
}

using test::loader_log;
using test::panic_text;

} // namespace mmu_test

#endif

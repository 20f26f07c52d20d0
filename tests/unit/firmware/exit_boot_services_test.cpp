/*
 * Takes the simulated firmware through the end of its boot services and on to the virtual address
 * map of the runtime services. The tests fetch a memory map and hand its key to ExitBootServices,
 * which accepts the key only while the map is unchanged, so an allocation between the two steps
 * makes the key stale. A refused request comes back as an EFI status, while a call to a service
 * that has been shut down throws std::logic_error. Since a successful exit clears pointers in the
 * system table, the tests keep the service pointers they need beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "firmware/Machine.h"

namespace
{

// One answer of GetMemoryMap. The bytes hold descriptors spaced descriptorSize apart, and the key
// is good only for the state of memory at the time of the fetch.
struct Map {
    std::vector<uint8_t> bytes;
    efi_uintn key = 0;
    efi_uintn descriptorSize = 0;
    uint32_t version = 0;
};

// Asks for the size with an empty buffer, then fetches. No boot service allocates between the two
// calls, so the first answer's size is still enough for the second.
Map fetch(efi_boot_services* services)
{
    Map map;
    efi_uintn size = 0;
    EXPECT_EQ(services->GetMemoryMap(&size, nullptr, &map.key, &map.descriptorSize, &map.version),
              EFI_BUFFER_TOO_SMALL);
    map.bytes.resize(size);
    EXPECT_EQ(services->GetMemoryMap(&size, (efi_memory_descriptor*)map.bytes.data(), &map.key,
                                     &map.descriptorSize, &map.version),
              EFI_SUCCESS);
    // The second call sets size to the bytes it wrote. Trimming to that keeps the loops over the
    // map from reading unused space as descriptors.
    map.bytes.resize(size);
    return map;
}

std::vector<efi_memory_descriptor> descriptors(const Map& map)
{
    std::vector<efi_memory_descriptor> result;
    // The step is the size the firmware reported, which may exceed the struct: with 64 byte
    // descriptors, stepping by sizeof would misread everything after the first.
    for (size_t offset = 0; offset < map.bytes.size(); offset += map.descriptorSize) {
        efi_memory_descriptor d;
        memcpy(&d, map.bytes.data() + offset, sizeof(d));
        result.push_back(d);
    }
    return result;
}

} // namespace

TEST(ExitBootServices, StaleMapKeyIsRefusedUntilTheMapIsFetchedAgain)
{
    sim::Machine machine;
    sim::Firmware& firmware = machine.GetFirmware();
    efi_boot_services* services = firmware.BootServices();
    Map map = fetch(services);

    efi_physical_address page;
    // This allocation changes the map, so the key fetched above is stale by the next call.
    ASSERT_EQ(services->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page), EFI_SUCCESS);
    EXPECT_EQ(services->ExitBootServices(firmware.ImageHandle(), map.key), EFI_INVALID_PARAMETER);
    // The key is fresh here, which leaves the null image handle as the only reason to refuse.
    EXPECT_EQ(services->ExitBootServices(nullptr, fetch(services).key), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(firmware.BootServicesExited());

    ASSERT_EQ(services->ExitBootServices(firmware.ImageHandle(), fetch(services).key), EFI_SUCCESS);
    EXPECT_TRUE(firmware.BootServicesExited());
    EXPECT_EQ(firmware.SystemTable()->BootServices, nullptr);
    EXPECT_EQ(firmware.SystemTable()->ConOut, nullptr);
}

TEST(ExitBootServices, FirmwareThatChangesTheMapOnTheFirstCall)
{
    sim::Machine machine({.exit_map_changes = 1});
    sim::Firmware& firmware = machine.GetFirmware();
    efi_boot_services* services = firmware.BootServices();
    efi_uintn key = fetch(services).key;
    // Nothing was allocated since the fetch, so the key is current and the refusal is due to
    // exit_map_changes alone. A loader has to cope with this by fetching again and retrying.
    EXPECT_EQ(services->ExitBootServices(firmware.ImageHandle(), key), EFI_INVALID_PARAMETER);
    // Partly shut down: only the memory services are left.
    EXPECT_THROW(services->Stall(1), std::logic_error);
    EXPECT_THROW(firmware.SystemTable()->ConOut->OutputString(firmware.SystemTable()->ConOut,
                                                              (char16_t*)u"x"),
                 std::logic_error);
    void* pool;
    ASSERT_EQ(services->AllocatePool(EfiLoaderData, 100, &pool), EFI_SUCCESS);
    EXPECT_EQ(services->FreePool(pool), EFI_SUCCESS);
    // The retry depends on this second fetch, because the earlier key no longer holds after the
    // refused call.
    Map again = fetch(services);
    EXPECT_NE(again.key, key);
    EXPECT_EQ(services->ExitBootServices(firmware.ImageHandle(), again.key), EFI_SUCCESS);
}

TEST(ExitBootServices, BootServicesAfterwardsAreAFault)
{
    sim::Machine machine;
    sim::Firmware& firmware = machine.GetFirmware();
    efi_boot_services* services = firmware.BootServices();
    // Kept from before the exit, which sets the table's ConOut to null. The call at the end of the
    // test needs a pointer that still leads to the firmware.
    efi_simple_text_output_protocol* output = firmware.SystemTable()->ConOut;
    ASSERT_EQ(services->ExitBootServices(firmware.ImageHandle(), fetch(services).key), EFI_SUCCESS);

    efi_physical_address page;
    EXPECT_THROW(services->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page),
                 std::logic_error);
    efi_uintn size = 0;
    // The memory map can still be fetched after a refused exit, but after a successful one even
    // this size query is a fault.
    EXPECT_THROW(services->GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr),
                 std::logic_error);
    EXPECT_THROW(services->Stall(10), std::logic_error);
    EXPECT_THROW(output->OutputString(output, (char16_t*)u"x"), std::logic_error);
}

TEST(MemoryMap, DescriptorSizeAndMemoryBeyondTheArena)
{
    // Four pages of device memory at 32 GiB, well above the extra gigabyte that the options place
    // from 4 GiB to 5 GiB.
    const efi_memory_descriptor kExtra = {EfiMemoryMappedIO, 0x800000000ULL, 0, 4, EFI_MEMORY_UC};
    sim::Machine machine(
        {.descriptor_size = 64, .memory_above_4g = 0x40000000, .extra_descriptors = {kExtra}});
    efi_boot_services* services = machine.GetFirmware().BootServices();
    Map map = fetch(services);
    EXPECT_EQ(map.descriptorSize, 64u);
    std::vector<efi_memory_descriptor> all = descriptors(map);
    ASSERT_GE(all.size(), 2u);
    // The memory above 4 GiB and the extra descriptor close the map in that order. 0x40000000
    // bytes are 0x40000 pages of 4096.
    efi_memory_descriptor high = all[all.size() - 2];
    EXPECT_EQ(high.Type, (uint32_t)EfiConventionalMemory);
    EXPECT_EQ(high.PhysicalStart, 0x100000000ULL);
    EXPECT_EQ(high.NumberOfPages, 0x40000u);
    EXPECT_EQ(memcmp(&all.back(), &kExtra, sizeof(kExtra)), 0);

    // Memory the map describes but the arena does not back is never handed out.
    uint64_t pages = machine.Memory().FreePageCount();
    efi_physical_address address;
    EXPECT_EQ(services->AllocatePages(AllocateAnyPages, EfiLoaderData, pages + 1, &address),
              EFI_OUT_OF_RESOURCES);
    address = 0x100000000ULL;
    EXPECT_NE(services->AllocatePages(AllocateAddress, EfiLoaderData, 1, &address), EFI_SUCCESS);
}

TEST(SetVirtualAddressMap, OnlyOnceAfterExitBootServicesWithEveryRuntimeRegion)
{
    sim::Machine machine;
    sim::Firmware& firmware = machine.GetFirmware();
    efi_boot_services* services = firmware.BootServices();
    efi_runtime_services* runtime = firmware.RuntimeServices();
    Map map = fetch(services);
    // The size is passed separately from the map so that a call can leave out descriptors at its
    // end.
    auto call = [&](Map& m, efi_uintn size) {
        return runtime->SetVirtualAddressMap(size, m.descriptorSize, m.version,
                                             (efi_memory_descriptor*)m.bytes.data());
    };
    EXPECT_EQ(call(map, map.bytes.size()), EFI_UNSUPPORTED);
    // The key still works because the refused SetVirtualAddressMap call left the memory map as it
    // was.
    ASSERT_EQ(services->ExitBootServices(firmware.ImageHandle(), map.key), EFI_SUCCESS);

    EXPECT_EQ(runtime->SetVirtualAddressMap(map.bytes.size(), map.descriptorSize, 2,
                                            (efi_memory_descriptor*)map.bytes.data()),
              EFI_INVALID_PARAMETER);
    // Without its last descriptor (a runtime device page) the map is incomplete.
    EXPECT_EQ(call(map, map.bytes.size() - map.descriptorSize), EFI_NO_MAPPING);

    // The offset of 0x1000 makes virtual addresses differ from physical ones, so the check below
    // can tell which was recorded. Every descriptor gets one, though only the runtime regions end
    // up in VirtualMap.
    for (size_t offset = 0; offset < map.bytes.size(); offset += map.descriptorSize) {
        efi_memory_descriptor* d = (efi_memory_descriptor*)(map.bytes.data() + offset);
        d->VirtualStart = d->PhysicalStart + 0x1000;
    }
    EXPECT_EQ(call(map, map.bytes.size()), EFI_SUCCESS);
    // An empty map would let the loop below pass without checking anything.
    ASSERT_FALSE(firmware.VirtualMap().empty());
    for (const efi_memory_descriptor& d : firmware.VirtualMap()) {
        EXPECT_NE(d.Attribute & EFI_MEMORY_RUNTIME, 0u);
        EXPECT_EQ(d.VirtualStart, d.PhysicalStart + 0x1000);
    }
    // The same map was accepted a moment ago, so this refusal shows the one permitted call is
    // spent. The refused calls before it did not count.
    EXPECT_EQ(call(map, map.bytes.size()), EFI_UNSUPPORTED);
}

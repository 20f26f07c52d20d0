#include <gtest/gtest.h>

#include <string.h>

#include <stdexcept>

#include "firmware/Machine.h"
#include "loader/debug.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/uefi/block_io.h"

namespace
{

// Reads the global on each call rather than keeping a copy, because it changes with the machine
// and is null when there is none.
efi_boot_services* services()
{
    return kBootServices;
}

} // namespace

TEST(Machine, InstallsTheFirmwareForTheLoader)
{
    {
        // The block ends the machine's life before the null checks that follow it.
        sim::Machine machine;
        EXPECT_EQ(kSystemTable, machine.GetFirmware().SystemTable());
        EXPECT_EQ(kBootServices, kSystemTable->BootServices);
        EXPECT_EQ(kRuntimeServices, kSystemTable->RuntimeServices);
        EXPECT_NE(kImage, nullptr);
        EXPECT_EQ(kSystemTable->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
        // The globals can describe only one machine, so a second is refused while the first is
        // alive.
        EXPECT_THROW(sim::Machine second, std::logic_error);
    }
    EXPECT_EQ(kSystemTable, nullptr);
    EXPECT_EQ(kBootServices, nullptr);
}

TEST(Machine, ResetSystemEndsTheSimulation)
{
    sim::Machine machine;
    try {
        // The reset arrives as an exception thrown through the loader's code. Reaching the next
        // line would mean platform_exit returned, which fails the test.
        platform_exit();
        FAIL();
    } catch (const sim::MachineHalted& halted) {
        EXPECT_EQ(halted.reason, "reset: cold");
    }
}

TEST(Firmware, StallingForeverHalts)
{
    sim::Machine machine;
    // The budget for stalling without any other call lies between 59 and 61 seconds: 59 must pass,
    // and 59 + 2 at the end of the test must halt.
    EXPECT_EQ(services()->Stall(59000000), EFI_SUCCESS);
    // Any other call renews the budget.
    efi_input_key key;
    // Without this call the next stall would bring the total to 118 seconds and halt. The key
    // itself does not matter, so the result is ignored.
    kSystemTable->ConIn->ReadKeyStroke(kSystemTable->ConIn, &key);
    EXPECT_EQ(services()->Stall(59000000), EFI_SUCCESS);
    // Renewing the budget does not turn back the clock, which has counted both stalls. Reading it
    // is no firmware call and renews nothing, so the last stall adds to the 59 seconds before it.
    EXPECT_EQ(machine.ClockMicroseconds(), 118000000u);
    EXPECT_THROW(services()->Stall(2000000), sim::MachineHalted);
}

TEST(Firmware, PagesComeFromTheArena)
{
    // Without ACPI tables, the arena is free but for the loader's image page
    // at its top.
    sim::Machine machine({.memory_size = 1 << 20, .pc = {.acpi = false}});
    uint64_t base = machine.Memory().Base();
    EXPECT_EQ((uint64_t)(uintptr_t)machine.GetFirmware().LoadedImage().ImageBase,
              base + (1 << 20) - 4096);
    efi_physical_address address = 0;

    ASSERT_EQ(services()->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &address), EFI_SUCCESS);
    // AllocateAnyPages takes the highest free pages, here the two directly below the image page:
    // 0x100000 - 0x3000 = 0xfd000 from the base.
    EXPECT_EQ(address, base + (1 << 20) - 3 * 4096);

    // The limit is the last byte the pages may use, not the first they may not. With base +
    // 0xffff, the page from 0xf000 to 0xffff just fits; a limit one byte lower would give 0xe000.
    address = base + 0x10000 - 1;
    ASSERT_EQ(services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &address),
              EFI_SUCCESS);
    EXPECT_EQ(address, base + 0xf000);

    address = base + 0x1000;
    EXPECT_EQ(services()->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &address), EFI_SUCCESS);
    // The same page again, now taken. A fixed address is either free or refused, with no other
    // page offered in its place.
    EXPECT_EQ(services()->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &address),
              EFI_NOT_FOUND);

    EXPECT_EQ(services()->FreePages(base + 0x1000, 1), EFI_SUCCESS);
    // A page that is already free is not found, whereas a misaligned address or a count of zero is
    // an invalid request. The zero count is tried on a page that really is allocated, so only the
    // count can be at fault.
    EXPECT_EQ(services()->FreePages(base + 0x1000, 1), EFI_NOT_FOUND);
    EXPECT_EQ(services()->FreePages(base + 0x800, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(services()->FreePages(base + 0xf000, 0), EFI_INVALID_PARAMETER);

    void* pool = nullptr;
    // 5000 bytes need more than one page, and filling them all shows that the whole block can be
    // written.
    ASSERT_EQ(services()->AllocatePool(EfiLoaderData, 5000, &pool), EFI_SUCCESS);
    memset(pool, 1, 5000);
    EXPECT_EQ(services()->FreePool(pool), EFI_SUCCESS);
    EXPECT_EQ(services()->FreePool(pool), EFI_INVALID_PARAMETER);
    // Memory that AllocatePool did not hand out, at a pool block's offset.
    ASSERT_EQ(services()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &address), EFI_SUCCESS);
    // The page belongs to the test and lies in the arena, so the refusal has to come from the
    // pool's own knowledge of its blocks.
    EXPECT_EQ(services()->FreePool((void*)(address + 16)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(services()->FreePool(nullptr), EFI_INVALID_PARAMETER);
    // The largest possible size: adding anything to it, or rounding it up to whole pages, would
    // wrap round to a small number that could be satisfied.
    EXPECT_EQ(services()->AllocatePool(EfiLoaderData, ~(efi_uintn)0, &pool), EFI_OUT_OF_RESOURCES);
}

TEST(Firmware, PageRequestsAreAnsweredAsTheServiceDefines)
{
    sim::Machine machine({.memory_size = 1 << 20, .pc = {.acpi = false}});
    uint64_t base = machine.Memory().Base();
    // Each row is one request and its status. The arena has 256 pages, so 300 can never fit, and
    // two pages from 0xff000 would end at 0x101000, past its end at 0x100000. The memory type is a
    // plain number because some rows use values outside the enumeration.
    const struct {
        const char* name;
        efi_allocate_type type;
        uint32_t memoryType;
        uint64_t pages;
        uint64_t address;
        efi_status status;
    } kCases[] = {
        {"unaligned address", AllocateAddress, EfiLoaderData, 1, base + 0x1001, EFI_NOT_FOUND},
        {"address without memory", AllocateAddress, EfiLoaderData, 1, 0x100000000, EFI_NOT_FOUND},
        {"range running past memory", AllocateAddress, EfiLoaderData, 2, base + 0xff000,
         EFI_NOT_FOUND},
        {"highest address below memory", AllocateMaxAddress, EfiLoaderData, 1, base - 1,
         EFI_NOT_FOUND},
        {"more pages than memory", AllocateAnyPages, EfiLoaderData, 300, 0, EFI_OUT_OF_RESOURCES},
        {"no such allocation type", MaxAllocateType, EfiLoaderData, 1, 0, EFI_INVALID_PARAMETER},
        {"type past the firmware's", AllocateAnyPages, EfiMaxMemoryType, 1, 0,
         EFI_INVALID_PARAMETER},
        {"last reserved type", AllocateAnyPages, 0x6fffffff, 1, 0, EFI_INVALID_PARAMETER},
        {"persistent memory", AllocateAnyPages, EfiPersistentMemory, 1, 0, EFI_INVALID_PARAMETER},
        {"unaccepted memory", AllocateAnyPages, EfiUnacceptedMemoryType, 1, 0,
         EFI_INVALID_PARAMETER},
        {"free memory", AllocateAnyPages, EfiConventionalMemory, 1, 0, EFI_INVALID_PARAMETER},
        {"the platform maker's type", AllocateAnyPages, 0x70000000, 1, 0, EFI_SUCCESS},
        {"an operating system's type", AllocateMaxAddress, 0x80000001, 1, base + 0x1fff,
         EFI_SUCCESS},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        // AllocatePages writes the address it chose back through this pointer, so it gets a copy
        // and the table stays constant.
        efi_physical_address address = test.address;
        EXPECT_EQ(services()->AllocatePages(test.type, (efi_memory_type)test.memoryType, test.pages,
                                            &address),
                  test.status);
    }
    EXPECT_EQ(services()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr),
              EFI_INVALID_PARAMETER);

    // Types from 0x70000000 on are kept and shown as given.
    std::vector<uint32_t> types;
    for (const efi_memory_descriptor& d : machine.GetFirmware().MemoryMap()) {
        if (d.Type >= 0x70000000)
            types.push_back(d.Type);
    }
    // The map is in address order, not in the order of the requests. The type 0x80000001 comes
    // first because its limit of base + 0x1fff put it at base + 0x1000, while the other request
    // took a page near the top. The refused requests leave nothing here.
    EXPECT_EQ(types, (std::vector<uint32_t>{0x80000001, 0x70000000}));
}

TEST(Firmware, MemoryMapDescribesTheArena)
{
    // Without ACPI tables, the arena is free but for the loader's image page.
    sim::Machine machine({.memory_size = 1 << 20, .pc = {.acpi = false}});
    uint64_t base = machine.Memory().Base();
    efi_physical_address address = base + 0x4000;
    services()->AllocatePages(AllocateAddress, EfiLoaderData, 2, &address);

    efi_uintn size = 0, key = 0, descriptorSize = 0;
    uint32_t version = 0;
    ASSERT_EQ(services()->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(descriptorSize, 48u);
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(services()->GetMemoryMap(&size, (efi_memory_descriptor*)buffer.data(), &key,
                                       &descriptorSize, &version),
              EFI_SUCCESS);
    EXPECT_EQ(version, 1u);

    std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> runs;
    uint64_t previousEnd = 0;
    for (size_t offset = 0; offset < size; offset += descriptorSize) {
        efi_memory_descriptor descriptor;
        memcpy(&descriptor, buffer.data() + offset, sizeof(descriptor));
        EXPECT_GE(descriptor.PhysicalStart, previousEnd);
        previousEnd = descriptor.PhysicalStart + descriptor.NumberOfPages * 4096;
        if (descriptor.PhysicalStart >= base && descriptor.PhysicalStart < base + (1 << 20))
            runs.emplace_back(descriptor.Type, descriptor.PhysicalStart - base,
                              descriptor.NumberOfPages);
    }
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> expected = {
        {EfiConventionalMemory, 0, 4},
        {EfiLoaderData, 0x4000, 2},
        {EfiConventionalMemory, 0x6000, 249},
        {EfiLoaderCode, 0xff000, 1}};
    EXPECT_EQ(runs, expected);

    // The first 640 KiB, page 0 included, are memory as on a PC, handed out
    // only when asked for by address.
    efi_memory_descriptor low;
    memcpy(&low, buffer.data(), sizeof(low));
    EXPECT_EQ(low.Type, (uint32_t)EfiConventionalMemory);
    EXPECT_EQ(low.PhysicalStart, 0u);
    EXPECT_EQ(low.NumberOfPages, 0xa0u);
    EXPECT_EQ(low.Attribute, (uint64_t)EFI_MEMORY_WB);
    efi_physical_address page = 0x8000;
    EXPECT_EQ(services()->AllocatePages(AllocateAddress, EfiLoaderCode, 2, &page), EFI_SUCCESS);
    page = 0x9000;
    EXPECT_EQ(services()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &page), EFI_NOT_FOUND);
    page = 0x9f000;
    EXPECT_EQ(services()->AllocatePages(AllocateAddress, EfiLoaderData, 2, &page), EFI_NOT_FOUND);
    // The low run splits in three.
    buffer.resize(size + 2 * descriptorSize);
    size = buffer.size();
    ASSERT_EQ(services()->GetMemoryMap(&size, (efi_memory_descriptor*)buffer.data(), &key,
                                       &descriptorSize, &version),
              EFI_SUCCESS);
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> lowRuns;
    for (size_t i = 0; i < 3; i++) {
        memcpy(&low, buffer.data() + i * descriptorSize, sizeof(low));
        lowRuns.emplace_back(low.Type, low.PhysicalStart, low.NumberOfPages);
    }
    EXPECT_EQ(lowRuns, (std::vector<std::tuple<uint32_t, uint64_t, uint64_t>>{
                           {EfiConventionalMemory, 0, 8},
                           {EfiLoaderCode, 0x8000, 2},
                           {EfiConventionalMemory, 0xa000, 0x96}}));

    efi_uintn oldKey = key;
    services()->FreePages(base + 0x4000, 2);
    services()->GetMemoryMap(&size, (efi_memory_descriptor*)buffer.data(), &key, &descriptorSize,
                             &version);
    EXPECT_NE(key, oldKey);
}

TEST(Firmware, TimersFireWhileWaiting)
{
    sim::Machine machine;
    efi_event timer = nullptr;
    ASSERT_EQ(services()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    // Timer periods count units of 100 ns: 5000000 of them are half a second, the 500000
    // microseconds the clock shows after the wait.
    EXPECT_EQ(services()->SetTimer(timer, TimerRelative, 5000000), EFI_SUCCESS);
    // Checking an event does not move the clock on, so the timer is still pending.
    EXPECT_EQ(services()->CheckEvent(timer), EFI_NOT_READY);

    efi_event events[2] = {kSystemTable->ConIn->WaitForKey, timer};
    // Any value but 0 or 1 would do; it shows that WaitForEvent really wrote the index. No key is
    // pressed, so the timer in second place ends the wait.
    efi_uintn index = 9;
    EXPECT_EQ(services()->WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(machine.ClockMicroseconds(), 500000u);

    // Nothing is armed any more: waiting again never ends.
    EXPECT_THROW(services()->WaitForEvent(1, &timer, &index), sim::MachineHalted);
    EXPECT_EQ(services()->CloseEvent(timer), EFI_SUCCESS);
    EXPECT_EQ(services()->CheckEvent(timer), EFI_INVALID_PARAMETER);
}

TEST(Firmware, ProtocolLookup)
{
    efi_guid serialGuid = EFI_SERIAL_IO_PROTOCOL_GUID;
    void* interface = nullptr;
    {
        sim::Machine machine;
        EXPECT_EQ(services()->LocateProtocol(&serialGuid, nullptr, &interface), EFI_SUCCESS);
        EXPECT_EQ(interface, machine.SerialPort().Protocol());

        efi_uintn size = 0;
        EXPECT_EQ(services()->LocateHandle(ByProtocol, &serialGuid, nullptr, &size, nullptr),
                  EFI_BUFFER_TOO_SMALL);
        // Exactly one handle carries the serial protocol, which is why a single efi_handle serves
        // as the buffer for the next call.
        EXPECT_EQ(size, sizeof(efi_handle));
        efi_handle handle;
        EXPECT_EQ(services()->LocateHandle(ByProtocol, &serialGuid, nullptr, &size, &handle),
                  EFI_SUCCESS);
        EXPECT_EQ(services()->HandleProtocol(handle, &serialGuid, &interface), EFI_SUCCESS);
        efi_guid other = EFI_BLOCK_IO_PROTOCOL_GUID;
        // The handle is valid but lacks this protocol, which is a different answer from the one
        // for a protocol that no handle has.
        EXPECT_EQ(services()->HandleProtocol(handle, &other, &interface), EFI_UNSUPPORTED);
        EXPECT_EQ(services()->LocateHandle(ByProtocol, &other, nullptr, &size, &handle),
                  EFI_NOT_FOUND);

        efi_handle* buffer = nullptr;
        efi_uintn count = 0;
        ASSERT_EQ(services()->LocateHandleBuffer(ByProtocol, &serialGuid, nullptr, &count, &buffer),
                  EFI_SUCCESS);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(buffer[0], handle);
        // LocateHandleBuffer allocates the array from the pool and leaves it to the caller to
        // free.
        EXPECT_EQ(services()->FreePool(buffer), EFI_SUCCESS);
        EXPECT_EQ(services()->LocateHandleBuffer(ByProtocol, &other, nullptr, &count, &buffer),
                  EFI_NOT_FOUND);

        // The consoles' handle carries their protocols.
        efi_guid input = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
        efi_guid output = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
        ASSERT_EQ(services()->HandleProtocol(kSystemTable->ConsoleInHandle, &input, &interface),
                  EFI_SUCCESS);
        EXPECT_EQ(interface, kSystemTable->ConIn);
        ASSERT_EQ(services()->HandleProtocol(kSystemTable->ConsoleOutHandle, &output, &interface),
                  EFI_SUCCESS);
        EXPECT_EQ(interface, kSystemTable->ConOut);
    }
    sim::Machine machine({.serial = false});
    EXPECT_EQ(services()->LocateProtocol(&serialGuid, nullptr, &interface), EFI_NOT_FOUND);
    // The pointer still held the first machine's console output before this lookup, so null shows
    // that a failed lookup clears it.
    EXPECT_EQ(interface, nullptr);
}

TEST(Machine, SerialEchoGoesToStandardErrorWithoutCarriageReturns)
{
    sim::Machine machine({.serial_to_stderr = true});
    machine.StartPlatform();
    // The capture has to be running before dprintf is called. The recorded serial output keeps the
    // carriage return before each line feed, and only the echo drops it.
    testing::internal::CaptureStderr();
    dprintf("one\ntwo\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "one\ntwo\n");
    EXPECT_EQ(machine.Serial(), "one\r\ntwo\r\n");
}

// A small but complete hand-off in fake physical memory, as the loader would
// leave it: page tables with the physical-memory window and kernel space, a
// kernel_args record, a kernel image and modules (synthetic ELF images with
// one relocation of every type), settings, the boot-volume message, the log
// and two processors' stacks. Tests change fields, then Finish() writes the
// record and the checks run over it.
#ifndef TESTS_SUPPORT_FAKE_HAND_OFF_H
#define TESTS_SUPPORT_FAKE_HAND_OFF_H

#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "checks/HandOffChecks.h"
#include "host/ImageFile.h"
#include "loader/kernel_args.h"
#include "loader/preloaded_image.h"
#include "support/KMessage.h"

namespace test
{

class FakePhysicalMemory : public test_kernel::PhysicalMemory
{
public:
    bool Read(uint64 address, void* buffer, size_t size) const override;
    void Write(uint64 address, const void* data, size_t size);
    void Unmap(uint64 page) { fPages.erase(page); }

private:
    std::map<uint64, std::array<uint8, 4096>> fPages;
};

// What one synthetic image consists of, at kernel addresses.
struct FakeImage {
    uint64 record;
    uint64 textStart;
    uint64 dataStart;
    // Where the relocated slots lie, by relocation type.
    std::map<uint32, uint64> slots;
    uint64 stringTable;
    uint32 stringTableSize;
};

class FakeHandOff
{
public:
    // With builtDir, the kernel and modules are the built test kernel and
    // modules below it, loaded as the loader loads them (the kernel at its
    // link address and relocated, the modules left unrelocated). Each
    // processor has a stack, APIC id = index, and all but the first arrived.
    explicit FakeHandOff(const std::string& builtDir = "", uint32 cpus = 2);

    // The hand-off as QEMU memory: memory.bin for physical 16 MiB on, and
    // boot.bin for physical 0x7000, the block the boot stub enters from (page
    // table root, entry, kernel_args address, processor count, stack tops).
    void WriteMachineImage(const std::string& directory);

    // Writes kernel_args as it stands, then runs the checks over the
    // hand-off; the names of the checks that failed, in order.
    std::vector<std::string> FailedChecks();

    // Memory access by kernel address (the fake maps everything it makes).
    void Write(uint64 address, const void* data, size_t size);
    template <typename Type>
    void Write(uint64 address, const Type& value)
    {
        Write(address, &value, sizeof(value));
    }
    void Read(uint64 address, void* data, size_t size) const;
    template <typename Type>
    Type Read(uint64 address) const
    {
        Type value;
        Read(address, &value, sizeof(value));
        return value;
    }

    // The physical address of a page-table entry: the one that maps a
    // kernel address with a 4 KiB page, and the window's 2 MiB entry for a
    // physical address.
    uint64 KernelPageEntry(uint64 address) const;
    uint64 WindowEntry(uint64 physical) const;

    // A new boot-volume message in argument memory; `more` adds fields
    // after the loader's usual ones.
    void SetBootVolumeMessage(bool withDiskIdentifier, bool packaged,
                              const std::function<void(VPrivate::KMessage&)>& more = {});

    // The fields elf_relocate_image sets, for the synthetic image's tables.
    static void SetRelocationFields(preloaded_elf64_image& record);

    // A fresh block of kernel-argument memory.
    uint64 ArgumentMemory(size_t size, size_t alignment = 8);

    kernel_args args = {};
    test_kernel::HandOffState state = {};
    test_kernel::HandOffExpectations expected = {};
    std::vector<test_kernel::ProcessorArrival> arrivals;
    FakePhysicalMemory physical;

    // What each check said in the last run, "name: detail".
    std::vector<std::string> lastDetails;

    FakeImage kernel;
    std::vector<FakeImage> modules;
    uint64 settingsEntry = 0;
    uint64 debugLog = 0;
    uint64 pml4 = 0;

private:
    uint64 _AllocatePhysical(uint64 pages);
    // Loads an image file into fresh kernel pages (the kernel at its link
    // address) and makes its record; only the kernel is relocated.
    FakeImage _LoadFile(const std::string& path, const char* name, uint64 inode, bool kernel);
    void _Relocate(preloaded_elf64_image& record);
    uint64 _Entry(uint64 table, uint32 index) const;
    void _SetEntry(uint64 table, uint32 index, uint64 entry);
    // Maps physical pages (fresh ones for 0) at the next kernel addresses.
    uint64 _MapKernel(uint64 size, uint64 physical = 0);
    void _BuildPageTables();
    // An image in two mapped pages at textStart, linked at linkBase; the
    // kernel is relocated, modules are not (the kernel relocates them).
    FakeImage _BuildImage(uint64 linkBase, const char* name, uint64 inode, bool symbols,
                          bool relocated, uint64 textStart);

    uint64 fNextPhysical;
    uint64 fNextVirtual;
    uint64 fKernelPageDirectory = 0;
    std::map<uint64, uint64> fKernelPageTables;
    uint64 fArgumentChunk = 0;
    uint64 fArgumentUsed = 0;
    std::vector<uint8> fKernelText;
    test_kernel::ImageFile fKernelFile;
};

} // namespace test

#endif

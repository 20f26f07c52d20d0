// Broken images, each made from a good one by patching a header or table:
// they fail with a status and a log line and write nothing outside the block
// the loader reserved.
#include <string.h>

#include <functional>

#include "ElfTestImage.h"
#include "loader/ElfImageBlock.h"
#include "loader/platform.h"

namespace
{

using test::build_image;
using test::ElfTest;
using test::ImageBytes;

// Tells Run which call has to fail. The status of a kSymbols case is not compared, because there
// the load must return STATUS_OK and only the log and the null symbol pointers show that the patch
// was noticed.
enum Phase {
    kLoad,     // the load fails
    kRelocate, // the load succeeds, the relocation fails
    kSymbols,  // the load succeeds without symbol tables
};

// One broken image. The patch gets a view into a copy of the good file, and the message is
// searched for as a substring, so a fragment such as "in the file but" is enough where the rest of
// the line holds numbers.
struct HostileCase {
    const char* name;
    std::function<void(ImageBytes&)> patch;
    Phase phase;
    status_t status;
    const char* message;
};

// The memory of every allocation outside the image's block and its record
// (which relocation fills in).
std::vector<uint8> allocated_memory_outside(sim::Machine& machine, const ElfImageBlock* block,
                                            const preloaded_elf64_image* record)
{
    // The block reports its start as a kernel address, while the memory map below is walked with
    // addresses the test can read, so the start is converted before the two are compared.
    void* loader = nullptr;
    platform_kernel_address_to_bootloader_address(block->Start(), &loader);
    uint64 blockStart = (addr_t)loader;
    std::vector<uint8> contents;
    for (const efi_memory_descriptor& run : machine.Memory().MemoryMap()) {
        // Only runs of type EfiLoaderData are compared. A stray write into memory of another type
        // would not show up here.
        if (run.Type != EfiLoaderData)
            continue;
        for (uint64 page = 0; page < run.NumberOfPages; page++) {
            uint64 address = run.PhysicalStart + page * EFI_PAGE_SIZE;
            // Relocation may write inside the block, so its pages are left out. A page is judged
            // by its first byte alone, which relies on the block starting on a page boundary.
            if (address >= blockStart && address < blockStart + block->Size())
                continue;
            contents.insert(contents.end(), (uint8*)address, (uint8*)address + EFI_PAGE_SIZE);
            // Blanks the record's bytes in the copy just appended, so that fields filled in by
            // elf_relocate_image do not count as stray writes. The test is made per byte because
            // the record may span two pages. A record byte at offset 0x10 of this page is at
            // contents.size() - 4096 + 0x10.
            for (uint64 i = 0; i < sizeof(*record); i++) {
                uint64 byte = (addr_t)record + i;
                if (byte >= address && byte < address + EFI_PAGE_SIZE)
                    contents[contents.size() - EFI_PAGE_SIZE + (byte - address)] = 0;
            }
        }
    }
    return contents;
}

// The segment is looked up by its flags on each call, so a patch that clears PF_W must not count
// on finding the same header through this function afterwards.
Elf64_Phdr& data(ImageBytes& bytes)
{
    return bytes.Program(PT_LOAD, true);
}

Elf64_Phdr& text(ImageBytes& bytes)
{
    return bytes.Program(PT_LOAD, false);
}

// A link address of 1 MiB. The cases using it need a test image that ends below that address; a
// bigger image would bring it back inside.
const uint64 kFar = 0x100000;

// The link address just past the image: data is the higher segment.
uint64 image_end(ImageBytes& bytes)
{
    // The image takes whole pages, so an address in the last page's padding still counts as
    // inside. With p_vaddr 0x3e00 and p_memsz 0x300 the data ends at 0x4100 and the image at
    // 0x5000.
    return ROUND_UP(data(bytes).p_vaddr + data(bytes).p_memsz, 4096);
}

class ElfHostile : public ElfTest
{
protected:
    // Patches a copy of the good image, loads it and, depending on the phase, relocates it. The
    // caller's bytes stay as they are, so one good image serves all cases. A failed ASSERT leaves
    // only this call, and the remaining cases still run.
    void Run(const std::vector<uint8>& good, const HostileCase& c)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8> bytes = good;
        ImageBytes patched(bytes);
        c.patch(patched);
        // Taken anew for each case, because Run does not free the images that loaded in earlier
        // ones. The log position is noted for a similar reason: a line left by an earlier case
        // must not satisfy the search at the end.
        uint64 freePages = Machine().Memory().FreePageCount();
        size_t logStart = Log().size();

        preloaded_elf64_image* image = nullptr;
        status_t status = Load(bytes, &image);
        if (c.phase == kLoad) {
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(image, nullptr);
            // The block was given back, or never taken.
            EXPECT_EQ(Machine().Memory().FreePageCount(), freePages);
        } else {
            // Fatal, unlike the checks around it, because the steps below read through the image
            // pointer.
            ASSERT_EQ(status, STATUS_OK) << Log().substr(logStart);
        }
        if (c.phase == kRelocate) {
            ElfImageBlock block(image);
            // The snapshot is taken after the load, whose own writes are expected, and before the
            // relocation, which is the step under test. Pages newly allocated and kept by the
            // relocation would also make the two snapshots differ.
            std::vector<uint8> before = allocated_memory_outside(Machine(), &block, image);
            EXPECT_EQ(elf_relocate_image(image), c.status);
            EXPECT_TRUE(allocated_memory_outside(Machine(), &block, image) == before);
        }
        if (c.phase == kSymbols) {
            EXPECT_EQ(image->debug_symbols.Pointer(), nullptr);
            EXPECT_EQ(image->debug_string_table.Pointer(), nullptr);
        }
        EXPECT_NE(Log().find(c.message, logStart), std::string::npos) << Log().substr(logStart);
    }
};

TEST_F(ElfHostile, BrokenImagesFailWithAStatusAndAMessage)
{
    const std::vector<uint8>& good = build_image(test::kSharedFlags).bytes;
    ASSERT_FALSE(good.empty());
    uint64 fileSize = good.size();
    HostileCase cases[] = {
        {"program headers beyond the file", [&](ImageBytes& b) { b.Header().e_phoff = fileSize; },
         kLoad, STATUS_ERROR, "elf: program headers lie outside the file\n"},
        {"program header offset that wraps", [](ImageBytes& b) { b.Header().e_phoff = ~0ull - 8; },
         kLoad, STATUS_ERROR, "elf: program headers lie outside the file\n"},
        {"more program headers than the file holds",
         [](ImageBytes& b) { b.Header().e_phnum = 0xffff; }, kLoad, STATUS_ERROR,
         "elf: program headers lie outside the file\n"},
        {"file size above memory size",
         [](ImageBytes& b) { data(b).p_filesz = data(b).p_memsz + 1; }, kLoad, STATUS_BAD_DATA,
         "in the file but"},
        {"segment whose end wraps", [](ImageBytes& b) { text(b).p_vaddr = 0xfffffffffffff000ull; },
         kLoad, STATUS_BAD_DATA, "wraps around the address space\n"},
        {"huge segment", [](ImageBytes& b) { data(b).p_memsz = 1ull << 62; }, kLoad,
         STATUS_BAD_DATA, "is larger than an image may be\n"},
        {"overlapping text and data",
         [](ImageBytes& b) { data(b).p_vaddr = text(b).p_vaddr + 0x10; }, kLoad, STATUS_BAD_DATA,
         "elf: text and data segments overlap\n"},
        {"text and data far apart", [](ImageBytes& b) { data(b).p_vaddr += 0x10000000; }, kLoad,
         STATUS_BAD_DATA, "more than the 64 MiB an image may take\n"},
        {"segment data beyond the file", [](ImageBytes& b) { data(b).p_offset = 1ull << 40; },
         kLoad, STATUS_BAD_DATA, "error reading in seg 1\n"},
        {"entry point at 2 GiB", [](ImageBytes& b) { b.Header().e_entry = 0x80000000; }, kLoad,
         STATUS_BAD_DATA, "elf: entry point 0x80000000 lies outside the text segment\n"},
        {"entry point below 2 GiB", [](ImageBytes& b) { b.Header().e_entry = 0x7fffffff; }, kLoad,
         STATUS_BAD_DATA, "elf: entry point 0x7fffffff lies outside the text segment\n"},
        {"entry point just past the text",
         [](ImageBytes& b) { b.Header().e_entry = text(b).p_vaddr + text(b).p_memsz; }, kLoad,
         STATUS_BAD_DATA, "lies outside the text segment\n"},
        {"entry point in the data", [](ImageBytes& b) { b.Header().e_entry = data(b).p_vaddr; },
         kLoad, STATUS_BAD_DATA, "lies outside the text segment\n"},
        {"no data segment", [](ImageBytes& b) { data(b).p_flags = PF_R; }, kLoad, STATUS_BAD_DATA,
         "Couldn't find both text and data segment!\n"},
        {"second data segment larger than the first",
         [](ImageBytes& b) {
             Elf64_Phdr& second = b.Program(PT_DYNAMIC);
             second = data(b);
             second.p_filesz = second.p_memsz = ROUND_UP(data(b).p_memsz, 4096) + 4096;
             second.p_offset = 0;
         },
         kLoad, STATUS_BAD_DATA, "elf: segment 2 does not fit its region\n"},

        {"dynamic section outside the image",
         [](ImageBytes& b) { b.Program(PT_DYNAMIC).p_vaddr = kFar; }, kRelocate, STATUS_BAD_DATA,
         "elf: dynamic section at"},
        {"dynamic section longer than the image",
         [](ImageBytes& b) { b.Program(PT_DYNAMIC).p_memsz = 1ull << 30; }, kRelocate,
         STATUS_BAD_DATA, "elf: dynamic section at"},
        {"relocation table outside the image",
         [](ImageBytes& b) { b.Dynamic(DT_RELA).d_val = kFar; }, kRelocate, STATUS_BAD_DATA,
         "elf: relocation table at"},
        {"relocation table longer than the image",
         [](ImageBytes& b) { b.Dynamic(DT_RELASZ).d_val = 1ull << 30; }, kRelocate, STATUS_BAD_DATA,
         "elf: relocation table at"},
        {"PLT relocations outside the image",
         [](ImageBytes& b) { b.Dynamic(DT_JMPREL).d_val = kFar; }, kRelocate, STATUS_BAD_DATA,
         "elf: relocation table at"},
        {"symbol table outside the image", [](ImageBytes& b) { b.Dynamic(DT_SYMTAB).d_val = kFar; },
         kRelocate, STATUS_BAD_DATA, "elf: symbol table at"},
        {"symbol table at the image's end",
         [](ImageBytes& b) { b.Dynamic(DT_SYMTAB).d_val = image_end(b); }, kRelocate,
         STATUS_BAD_DATA, "elf: symbol table at"},
        {"relocation target outside the image",
         [](ImageBytes& b) { b.Relocation(R_X86_64_64).r_offset = kFar; }, kRelocate,
         STATUS_BAD_DATA, "elf: relocation target"},
        {"relocation target across the image's end",
         [](ImageBytes& b) { b.Relocation(R_X86_64_RELATIVE).r_offset = image_end(b) - 4; },
         kRelocate, STATUS_BAD_DATA, "elf: relocation target"},
        {"symbol index outside the image",
         [](ImageBytes& b) {
             Elf64_Rela& relocation = b.Relocation(R_X86_64_64);
             relocation.r_info = (0xffffffull << 32) | R_X86_64_64;
         },
         kRelocate, STATUS_BAD_DATA, "elf: symbol 16777215 lies outside the image\n"},

        {"section headers beyond the file", [&](ImageBytes& b) { b.Header().e_shoff = fileSize; },
         kSymbols, STATUS_OK, "elf: section headers lie outside the file, no symbols loaded\n"},
        {"section headers of another size", [](ImageBytes& b) { b.Header().e_shentsize = 40; },
         kSymbols, STATUS_OK, "elf: section headers of 40 bytes, no symbols loaded\n"},
        {"symbol table linked to no section",
         [](ImageBytes& b) { b.Section(".symtab").sh_link = 999; }, kSymbols, STATUS_OK,
         "elf: symbol table names no string table, no symbols loaded\n"},
        {"symbol table beyond the file",
         [](ImageBytes& b) { b.Section(".symtab").sh_size = 1ull << 40; }, kSymbols, STATUS_OK,
         "elf: symbol tables lie outside the file, no symbols loaded\n"},
        {"string table without a terminator",
         [](ImageBytes& b) {
             Elf64_Shdr& strings = b.Section(".strtab");
             b.At<char>(strings.sh_offset + strings.sh_size - 1) = 'x';
         },
         kSymbols, STATUS_OK, "elf: string table is not terminated, no symbols loaded\n"},
    };
    for (const HostileCase& c : cases)
        Run(good, c);
}

// Linked the default way, read-only data (with the dynamic symbols and the
// relocations) gets segments of its own, which the loader does not load.
TEST_F(ElfHostile, TablesInSegmentsTheLoaderSkipsAreRefused)
{
    // The patch is empty because the link options alone make the image unfit. The load still
    // succeeds with its text and data segments; the relocation is the first to need the tables
    // that were left behind.
    const std::vector<uint8>& separate = build_image("-shared -Wl,-z,separate-code").bytes;
    ASSERT_FALSE(separate.empty());
    Run(separate, {"separate code", [](ImageBytes&) {}, kRelocate, STATUS_BAD_DATA,
                   "lies outside the image\n"});
}

} // namespace

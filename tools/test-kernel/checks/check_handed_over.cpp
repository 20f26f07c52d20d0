// Everything the loader handed over must be memory the kernel is told it
// owns: in the kernel's allocated address space, mapped, on allocated
// physical pages, and, for the blocks of the arguments' allocator, inside
// kernel_args_ranges. A kernel that trusted the memory map alone would
// otherwise hand such memory out again.
#include <string.h>

#include "checks/HandOff.h"

namespace test_kernel
{

namespace
{

// Larger blocks are refused before any range lookup, which also bounds the page walk in
// _PagesAllocated.
constexpr uint64 kKernelSpaceSize = 0x40000000;

struct Block {
    const char* what;
    uint64 start;
    uint64 size;
    // Came from the arguments' allocator.
    bool argumentMemory;
};

// Runs each block through the same tests and counts the blocks present. It keeps references only,
// so the HandOff and the Check must outlive it.
class BlockChecker
{
public:
    BlockChecker(const HandOff& handOff, Check& check) : fHandOff(handOff), fCheck(check) {}

    bool Add(const Block& block);
    uint32 Count() const { return fCount; }

private:
    bool _PagesAllocated(const Block& block);

    const HandOff& fHandOff;
    Check& fCheck;
    uint32 fCount = 0;
};

// Tests go from cheap to costly: size, virtual_allocated, kernel_args_ranges for argument memory,
// then page by page. The first failure is reported and the rest are skipped.
bool BlockChecker::Add(const Block& block)
{
    const kernel_args& args = fHandOff.args;
    // A null start means the block is absent. It passes uncounted, so callers can add optional
    // blocks without testing them first.
    if (block.start == 0)
        return true;
    fCount++;
    if (block.size > kKernelSpaceSize)
        return fCheck.Fail("%s %#llx+%#llx is larger than kernel space", block.what,
                           (unsigned long long)block.start, (unsigned long long)block.size);
    if (!ranges_cover(args.virtual_allocated, args.virtual_allocated_count, block.start,
                      block.size))
        return fCheck.Fail("%s %#llx+%#llx is not in virtual_allocated", block.what,
                           (unsigned long long)block.start, (unsigned long long)block.size);
    if (block.argumentMemory && !ranges_cover(args.kernel_args_ranges, args.kernel_args_range_count,
                                              block.start, block.size))
        return fCheck.Fail("%s %#llx+%#llx is not in kernel_args_ranges", block.what,
                           (unsigned long long)block.start, (unsigned long long)block.size);
    return _PagesAllocated(block);
}

// Neighbouring virtual pages may lie on scattered physical ones, so each page the block touches is
// translated and looked up by itself. With 4 KiB pages, 0x1ff0+0x20 ends at 0x2010 and touches
// pages 0x1000 and 0x2000.
bool BlockChecker::_PagesAllocated(const Block& block)
{
    const kernel_args& args = fHandOff.args;
    // An empty block counts as one byte, so the page it points to is still checked.
    uint64 end = block.start + (block.size == 0 ? 1 : block.size);
    for (uint64 page = ROUND_DOWN(block.start, kPageSize); page < end; page += kPageSize) {
        PageMapping mapping;
        if (!fHandOff.Translate(page, &mapping))
            return fCheck.Fail("%s: page %#llx is not mapped", block.what,
                               (unsigned long long)page);
        uint64 physical = ROUND_DOWN(mapping.physical, kPageSize);
        if (!ranges_cover(args.physical_allocated, args.physical_allocated_count, physical,
                          kPageSize))
            return fCheck.Fail("%s: page %#llx lies on physical %#llx, which is not allocated",
                               block.what, (unsigned long long)page, (unsigned long long)physical);
        // After the last page of the address space the increment would wrap to 0, which is below
        // end, and the walk would start again from the bottom.
        if (page + kPageSize < page)
            break;
    }
    return true;
}

// Size including the NUL. A string that cannot be read counts as 1 byte, so Add still examines the
// page its address points to.
uint64 string_size(const HandOff& handOff, uint64 address)
{
    char buffer[256];
    if (address == 0 || !handOff.ReadString(address, buffer, sizeof(buffer)))
        return 1;
    return strlen(buffer) + 1;
}

bool add_image(const HandOff& handOff, BlockChecker& blocks, uint64 address)
{
    preloaded_elf64_image image;
    // Without a readable record its fields mean nothing, so only the record's own memory is added
    // and Add can report what is wrong with it.
    if (!handOff.Read(address, &image))
        return blocks.Add({"image record", address, sizeof(image), true});
    return blocks.Add({"image record", address, sizeof(image), true}) &&
           blocks.Add(
               {"image name", image.name.Get(), string_size(handOff, image.name.Get()), true}) &&
           blocks.Add({"text region", image.text_region.start, image.text_region.size, false}) &&
           blocks.Add({"data region", image.data_region.start, image.data_region.size, false}) &&
           blocks.Add({"symbol table", image.debug_symbols.Get(),
                       (uint64)image.debug_symbol_count * sizeof(Elf64_Sym), true}) &&
           blocks.Add({"string table", image.debug_string_table.Get(),
                       image.debug_string_table_size, true});
}

} // namespace

void check_handed_over_memory(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    BlockChecker blocks(handOff, check);
    if (args.kernel_image.Get() != 0 && !add_image(handOff, blocks, args.kernel_image.Get()))
        return;
    uint32 images = 0;
    // The limit only ends the walk and reports nothing; the same holds for the settings list
    // below, whose length check_driver_settings judges.
    for (uint64 address = args.preloaded_images.Get(); address != 0 && images < kMaxListLength;
         images++) {
        if (!add_image(handOff, blocks, address))
            return;
        // Read again for the link alone, because add_image keeps its copy of the record to itself.
        preloaded_image image;
        if (!handOff.Read(address, &image))
            break;
        address = image.next.Get();
    }
    uint32 entries = 0;
    for (uint64 address = args.driver_settings_list.Get(); address != 0 && entries < kMaxListLength;
         entries++) {
        driver_settings_entry entry;
        if (!blocks.Add({"settings entry", address, sizeof(entry), true}))
            return;
        if (!handOff.Read(address, &entry))
            break;
        // The extra byte is the terminator, which size leaves out. The cast comes first, so a size
        // of 0xffffffff becomes 0x100000000 and is refused as too large instead of wrapping to 0.
        if (!blocks.Add({"settings text", entry.buffer.Get(), (uint64)entry.size + 1, true}))
            return;
        address = entry.next.Get();
    }
    // Absent ones have a null address and are passed over by Add. A message size of zero or below
    // counts as one byte, so a negative value cannot turn into a huge unsigned one.
    const Block others[] = {
        {"boot volume message", args.boot_volume_message.Get(),
         (uint64)(args.boot_volume_message_size > 0 ? args.boot_volume_message_size : 1), true},
        {"debug log", args.debug_log.Get(), args.debug_log_size, true},
        {"microcode", args.microcode.Get(), args.microcode_size, true},
        {"top-level page table", args.page_directory_virtual, kPageSize, false},
    };
    for (const Block& block : others) {
        if (!blocks.Add(block))
            return;
    }
    // The second bound keeps a wrong num_cpus from indexing beyond MAX_BOOT_CPUS stacks.
    for (uint32 i = 0; i < args.num_cpus && i < MAX_BOOT_CPUS; i++) {
        if (!blocks.Add({"kernel stack", args.cpu_kernel_stacks[i].start,
                         args.cpu_kernel_stacks[i].size, false}))
            return;
    }
    check.Note("%u blocks", blocks.Count());
}

} // namespace test_kernel

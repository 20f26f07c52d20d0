#include "support/FakeHandOff.h"

#include <string.h>

#include "checks/TestImages.h"
#include "support/TestSupport.h"

using namespace test_kernel;

namespace test
{

namespace
{

constexpr uint64 kPage = 4096;
constexpr uint64 kKernelBase = 0xFFFFFFFF80000000ULL;
constexpr uint64 kFirstPhysical = 16 << 20;
constexpr uint64 kTableFlags = 0x7;
constexpr uint64 kWindowFlags = 0x183;
constexpr uint64 kKernelPageFlags = 0x103;
constexpr uint64 kArgumentChunk = 65536;
constexpr uint64 kStackSize = 0x5000;
// Control registers as the loader leaves them on every processor.
constexpr uint64 kKernelCR0 = 0x80010031;
constexpr uint64 kKernelCR4 = 0x6a0;

// The synthetic image: offsets in its text and data pages.
constexpr uint64 kEntryOffset = 0x10;
// The tables must not overlap: three 24-byte symbols end at 0x148, five 24-byte relocations at
// 0x278 and the single PLT relocation at 0x318, all below kTextSize.
constexpr uint64 kSymbolsOffset = 0x100;
constexpr uint64 kRelaOffset = 0x200;
constexpr uint64 kPltOffset = 0x300;
constexpr uint64 kSlotsOffset = 0x100;
constexpr uint64 kTargetOffset = 0x800;
// Seven 16-byte entries take 0x70 bytes at the start of the data page, so they end before the
// slots at kSlotsOffset.
constexpr uint32 kDynamicEntries = 7;
constexpr uint64 kTextSize = 0x400;
constexpr uint64 kDataSize = 0x900;
constexpr uint64 kAbsoluteValue = 0x1234;

const char* const kModules[] = {"mod_first", "mod_second"};

// Adapts FakePhysicalMemory to the callback that walk_page_tables takes; context must point to
// such an object.
bool read_physical_entry(const void* context, uint64 physical, uint64* entry)
{
    return ((const FakePhysicalMemory*)context)->Read(physical, entry, sizeof(*entry));
}

} // namespace

// Copies page by page, so a range may cross pages: 8 bytes at 0x1000FFC come as 4 from page 0x1000
// and 4 from page 0x1001. A missing page gives false, with the earlier chunks already in the
// buffer.
bool FakePhysicalMemory::Read(uint64 address, void* buffer, size_t size) const
{
    uint8* out = (uint8*)buffer;
    while (size > 0) {
        auto page = fPages.find(address / kPage);
        if (page == fPages.end())
            return false;
        size_t offset = address % kPage;
        size_t chunk = std::min(size, (size_t)(kPage - offset));
        memcpy(out, page->second.data() + offset, chunk);
        out += chunk;
        address += chunk;
        size -= chunk;
    }
    return true;
}

void FakePhysicalMemory::Write(uint64 address, const void* data, size_t size)
{
    const uint8* in = (const uint8*)data;
    while (size > 0) {
        // Indexing the map creates a missing page filled with zeros, so a write does not fail and
        // also brings back a page that Unmap removed.
        auto& page = fPages[address / kPage];
        size_t offset = address % kPage;
        size_t chunk = std::min(size, (size_t)(kPage - offset));
        memcpy(page.data() + offset, in, chunk);
        in += chunk;
        address += chunk;
        size -= chunk;
    }
}

FakeHandOff::FakeHandOff(const std::string& builtDir, uint32 cpus)
    : fNextPhysical(kFirstPhysical), fNextVirtual(kKernelBase)
{
    _BuildPageTables();
    // The kernel at its link address, then the arguments' memory.
    if (builtDir.empty()) {
        uint64 kernelStart = _MapKernel(2 * kPage);
        fArgumentChunk = _MapKernel(kArgumentChunk);
        kernel = _BuildImage(kKernelBase, kKernelName, 0, true, true, kernelStart);
    } else {
        kernel = _LoadFile(builtDir + "/" + kKernelName, kKernelName, 0, true);
    }

    args.args_size = offsetof(kernel_args, microcode);
    args.args_version = CURRENT_KERNEL_ARGS_VERSION;
    args.kernel_image = (preloaded_image*)(addr_t)kernel.record;
    args.physical_memory_count = 2;
    args.physical_memory[0] = {0x100000, (128 << 20) - 0x100000};
    args.physical_memory[1] = {129 << 20, 127 << 20};
    args.num_cpus = cpus;
    args.serial_ports[0] = 0x3f8;
    for (uint32 i = 0; i < cpus; i++)
        args.cpu_apic_id[i] = i;

    // Modules, newest first.
    uint64 next = 0;
    for (uint32 i = 0; i < (builtDir.empty() ? 2 : kTestModuleCount); i++) {
        if (builtDir.empty()) {
            modules.push_back(
                _BuildImage(0, kModules[i], 100 + i, i == 0, false, _MapKernel(2 * kPage)));
        } else {
            std::string path = builtDir + "/modules/" + kTestModuleNames[i];
            modules.push_back(_LoadFile(path, kTestModuleNames[i], 100 + i, false));
        }
        preloaded_elf64_image image = Read<preloaded_elf64_image>(modules.back().record);
        image.next.SetTo(next);
        Write(modules.back().record, image);
        next = modules.back().record;
    }
    args.preloaded_images.SetTo(next);

    static const char kText[] = "disable_smp true\n";
    uint64 text = ArgumentMemory(sizeof(kText), 1);
    Write(text, kText, sizeof(kText));
    driver_settings_entry entry = {};
    strcpy(entry.name, "/safemode/");
    entry.buffer.SetTo(text);
    entry.size = sizeof(kText) - 1;
    settingsEntry = ArgumentMemory(sizeof(entry), 1);
    Write(settingsEntry, entry);
    args.driver_settings_list.SetTo(settingsEntry);

    SetBootVolumeMessage(true, false);

    static const char kLog[] =
        "efi: 4 processors\nWelcome to the Orvia boot loader!\nload kernel\n";
    debugLog = ArgumentMemory(sizeof(kLog) - 1, 1);
    Write(debugLog, kLog, sizeof(kLog) - 1);
    args.debug_log.SetTo(debugLog);
    args.debug_log_size = sizeof(kLog) - 1;

    args.frame_buffer_enabled = 1;
    args.frame_buffer_start = 0xc0000000;
    args.frame_buffer_width = 1024;
    args.frame_buffer_height = 768;
    args.frame_buffer_depth = 32;
    args.frame_buffer_bytes_per_row = 4096;
    args.frame_buffer_size = 4096 * 768;

    for (uint32 i = 0; i < cpus; i++)
        args.cpu_kernel_stacks[i] = {_MapKernel(kStackSize), kStackSize};
    args.page_directory_physical = (uint32)pml4;
    args.page_directory_virtual = _MapKernel(kPage, pml4);

    state.kernelArgs = _MapKernel(sizeof(kernel_args));
    state.cpuIndex = 0;
    state.stackPointer = args.cpu_kernel_stacks[0].start + kStackSize - 8;
    state.pageTable = pml4;
    state.cr0 = kKernelCR0;
    state.cr4 = kKernelCR4;
    for (uint32 i = 1; i < cpus; i++)
        arrivals.push_back({i, state.kernelArgs, args.cpu_kernel_stacks[i].start + kStackSize - 8,
                            kKernelCR0, kKernelCR4});

    // Everything is mapped now: the allocated ranges describe it.
    args.physical_allocated_count = 1;
    args.physical_allocated[0] = {kFirstPhysical, fNextPhysical - kFirstPhysical};
    args.virtual_allocated_count = 1;
    args.virtual_allocated[0] = {kKernelBase, fNextVirtual - kKernelBase};
    args.virtual_end = (fNextVirtual + 0x1FFFFF) & ~0x1FFFFFULL;
    args.kernel_args_range_count = 1;
    args.kernel_args_ranges[0] = {fArgumentChunk, kArgumentChunk};

    expected.kernel = {kKernelName,         kKernelBase,
                       kTextSize,           kKernelBase + kPage,
                       kDataSize,           kKernelBase + kEntryOffset,
                       kKernelBase + kPage, kDynamicEntries * sizeof(Elf64_Dyn),
                       fKernelText.data(),  64,
                       kKernelEntrySymbol,  kKernelRelocationTypes};
    expected.moduleNames = kModules;
    expected.moduleNameCount = 2;
    expected.packaged = PACKAGED_NO;

    if (!builtDir.empty()) {
        std::string error;
        if (!fKernelFile.Read(builtDir + "/" + kKernelName, &error))
            throw std::runtime_error(error);
        expected.kernel =
            fKernelFile.Facts(kKernelName, kKernelEntrySymbol, kKernelRelocationTypes);
        expected.moduleNames = kTestModuleNames;
        expected.moduleNameCount = kTestModuleCount;
    }
}

void FakeHandOff::WriteMachineImage(const std::string& directory)
{
    // Has to come before the copy below, or memory.bin would hold an outdated kernel_args.
    Write(state.kernelArgs, args);
    std::vector<uint8> memory(fNextPhysical - kFirstPhysical);
    // The dump is one contiguous block from 16 MiB to the allocation counter, so a page removed
    // with Unmap makes this throw.
    if (!physical.Read(kFirstPhysical, memory.data(), memory.size()))
        throw std::runtime_error("fake hand-off: memory with holes");
    write_file(directory + "/memory.bin", memory.data(), memory.size());
    // The entry point is taken from the record in fake memory, so a test's change to it carries
    // over. Slots for absent processors stay 0, and num_cpus must not exceed MAX_BOOT_CPUS.
    uint64 boot[4 + MAX_BOOT_CPUS] = {pml4,
                                      Read<preloaded_elf64_image>(kernel.record).elf_header.e_entry,
                                      state.kernelArgs, args.num_cpus};
    for (uint32 i = 0; i < args.num_cpus; i++)
        boot[4 + i] = args.cpu_kernel_stacks[i].start + args.cpu_kernel_stacks[i].size;
    // The stack tops in this block are start plus size, not 8 bytes lower as in
    // state.stackPointer.
    write_file(directory + "/boot.bin", boot, sizeof(boot));
}

FakeImage FakeHandOff::_LoadFile(const std::string& path, const char* name, uint64 inode,
                                 bool isKernel)
{
    std::vector<unsigned char> file = read_file(path);
    Elf64_Ehdr header;
    memcpy(&header, file.data(), sizeof(header));
    const Elf64_Phdr* phdrs = (const Elf64_Phdr*)(file.data() + header.e_phoff);
    const Elf64_Phdr *text = nullptr, *data = nullptr, *dynamic = nullptr;
    // The write flag alone decides which loadable segment is data and which is text; if several
    // are of one kind, the last one wins.
    for (uint32 i = 0; i < header.e_phnum; i++) {
        if (phdrs[i].p_type == PT_LOAD)
            ((phdrs[i].p_flags & PF_W) != 0 ? data : text) = &phdrs[i];
        else if (phdrs[i].p_type == PT_DYNAMIC)
            dynamic = &phdrs[i];
    }
    if (text == nullptr || data == nullptr || dynamic == nullptr || data->p_vaddr < text->p_vaddr)
        throw std::runtime_error(path + ": not a test image");
    // Both segments share one mapping so that their distance is kept. Text at 0x1200 and 0x80
    // bytes of data at 0x3100 give low 0x1000 and high 0x4000, which is three pages.
    uint64 low = text->p_vaddr & ~(kPage - 1);
    uint64 high = (data->p_vaddr + data->p_memsz + kPage - 1) & ~(kPage - 1);
    FakeImage image = {};
    image.textStart = _MapKernel(high - low);
    // Adding delta to a link address gives the loaded address. It is 0 for the kernel only if
    // nothing was mapped before it and it is linked at kKernelBase.
    int64 delta = image.textStart - low;
    if (isKernel && delta != 0)
        throw std::runtime_error("fake hand-off: the kernel must come first");
    // The chunk is mapped after the kernel's pages because an earlier mapping would take the
    // kernel's link address. Later calls find it set and reuse it.
    if (fArgumentChunk == 0)
        fArgumentChunk = _MapKernel(kArgumentChunk);
    // Only the bytes present in the file are copied; the rest up to p_memsz reads as zero because
    // _AllocatePhysical clears its pages.
    for (const Elf64_Phdr* segment : {text, data})
        Write(segment->p_vaddr + delta, file.data() + segment->p_offset, segment->p_filesz);
    image.dataStart = (data->p_vaddr & ~(kPage - 1)) + delta;

    preloaded_elf64_image record = {};
    uint64 nameCopy = ArgumentMemory(strlen(name) + 1, 1);
    Write(nameCopy, name, strlen(name) + 1);
    record.name.SetTo(nameCopy);
    record.elf_class = ELFCLASS64;
    record.inode = inode;
    record.elf_header = header;
    record.elf_header.e_entry += delta;
    record.dynamic_section = {dynamic->p_vaddr + delta, dynamic->p_memsz};
    for (auto [segment, region] :
         {std::pair{text, &record.text_region}, std::pair{data, &record.data_region}}) {
        // The size includes the segment's offset in its first page: address 0x3100 with 0xF80
        // bytes gives 0x1080, rounded up to 0x2000.
        uint64 start = segment->p_vaddr & ~(kPage - 1);
        *region = {0, start + delta,
                   (segment->p_vaddr % kPage + segment->p_memsz + kPage - 1) & ~(kPage - 1), delta};
    }
    // Runs after the segments are in memory, since it reads the dynamic section there, and before
    // the record is stored, since it fills fields of this local copy.
    if (isKernel)
        _Relocate(record);
    image.record = ArgumentMemory(sizeof(record), 1);
    Write(image.record, record);
    return image;
}

// What elf_relocate_image does, for images whose tables are all RELA.
void FakeHandOff::_Relocate(preloaded_elf64_image& record)
{
    int64 delta = record.text_region.delta;
    // Gathers the table addresses and lengths first, because the tags may come in any order. The
    // DT_NULL entry ends the loop; running into an unmapped address throws.
    for (uint64 at = record.dynamic_section.start;; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry = Read<Elf64_Dyn>(at);
        // Meaningful just for tags that hold an address; lengths and the relocation type use d_val
        // without delta.
        uint64 address = entry.d_val + delta;
        switch (entry.d_tag) {
        case DT_SYMTAB:
            record.symbols.SetTo(address);
            break;
        case DT_RELA:
            record.rela.SetTo(address);
            break;
        case DT_RELASZ:
            record.rela_length = entry.d_val;
            break;
        case DT_JMPREL:
            record.plt_relocations.SetTo(address);
            break;
        case DT_PLTRELSZ:
            record.plt_relocations_length = entry.d_val;
            break;
        case DT_PLTREL:
            record.plt_relocation_type = entry.d_val;
            break;
        }
        if (entry.d_tag == DT_NULL)
            break;
    }
    uint64 relaLength = record.rela_length, pltLength = record.plt_relocations_length;
    const std::pair<uint64, uint64> tables[] = {{record.rela.Get(), relaLength},
                                                {record.plt_relocations.Get(), pltLength}};
    for (auto [table, length] : tables) {
        // An absent table has length 0 and is skipped; 120 bytes make five entries.
        for (uint64 i = 0; i < length / sizeof(Elf64_Rela); i++) {
            Elf64_Rela rela = Read<Elf64_Rela>(table + i * sizeof(Elf64_Rela));
            Elf64_Sym symbol = Read<Elf64_Sym>(record.symbols.Get() +
                                               ELF64_R_SYM(rela.r_info) * sizeof(Elf64_Sym));
            // Symbol index 0 counts as value 0, an absolute symbol keeps its value wherever the
            // image is loaded, and other symbols move by delta.
            uint64 s = ELF64_R_SYM(rela.r_info) == 0 ? 0
                       : symbol.st_shndx == SHN_ABS  ? symbol.st_value
                                                     : symbol.st_value + delta;
            uint64 place = rela.r_offset + delta;
            switch (ELF64_R_TYPE(rela.r_info)) {
            case R_X86_64_64:
            case R_X86_64_GLOB_DAT:
            case R_X86_64_JUMP_SLOT:
                Write(place, s + rela.r_addend);
                break;
            case R_X86_64_PC32:
                // The cast selects a 4-byte write through the template; an 8-byte one would
                // overwrite what follows the field. The value is the distance from the field
                // itself to the target.
                Write(place, (uint32)(s + rela.r_addend - place));
                break;
            case R_X86_64_RELATIVE:
                Write(place, (uint64)(delta + rela.r_addend));
                break;
            }
        }
    }
}

std::vector<std::string> FakeHandOff::FailedChecks()
{
    // Keeps the failed names in the order reported and a detail line for passed checks as well.
    class Collect : public CheckReport
    {
    public:
        void Report(const char* check, bool passed, const char* detail) override
        {
            if (!passed)
                failed.push_back(check);
            details.push_back(std::string(check) + ": " + detail);
        }
        std::vector<std::string> failed;
        std::vector<std::string> details;
    } report;

    Write(state.kernelArgs, args);
    // Refreshed on each run because a test may have changed the vector and moved its storage.
    state.arrivals = arrivals.data();
    state.arrivalCount = (uint32)arrivals.size();
    // The checks translate through state.pageTable, while Read and Write use pml4, so a test can
    // hand over a different root without losing its own access.
    PageTableMemory memory(physical, state.pageTable);
    bool passed = run_hand_off_checks(memory, state, expected, report);
    // The overall result must be true exactly when no check failed; a mismatch either way is added
    // as a failure of its own.
    if (passed != report.failed.empty())
        report.failed.push_back("(verdict disagrees with the checks)");
    lastDetails = report.details;
    return report.failed;
}

void FakeHandOff::Read(uint64 address, void* data, size_t size) const
{
    PageTableMemory memory(physical, pml4);
    if (!memory.Read(address, data, size))
        throw std::runtime_error("fake hand-off: address not mapped");
}

void FakeHandOff::Write(uint64 address, const void* data, size_t size)
{
    const uint8* in = (const uint8*)data;
    while (size > 0) {
        PageMapping mapping;
        // Each 4 KiB piece is translated separately, since neighbouring kernel addresses need not
        // be neighbours in physical memory. If a later page is unmapped, the pieces before it are
        // already written.
        if (!walk_page_tables(read_physical_entry, &physical, pml4, address, &mapping))
            throw std::runtime_error("fake hand-off: address not mapped");
        size_t chunk = std::min(size, (size_t)(kPage - address % kPage));
        physical.Write(mapping.physical, in, chunk);
        in += chunk;
        address += chunk;
        size -= chunk;
    }
}

// For kKernelBase + 0x3000 the index is 3, giving the entry 24 bytes into table 0. A table that
// was never created makes at() throw, but an unused entry in an existing table still yields an
// address.
uint64 FakeHandOff::KernelPageEntry(uint64 address) const
{
    uint64 index = (address - kKernelBase) / kPage;
    return fKernelPageTables.at(index / 512) + (index % 512) * 8;
}

// Follows slot 510 to the window tables. Physical 0x40200000 selects directory 1 and entry 1, so
// the result is that directory's address plus 8. The address must lie below 4 GiB, as only four
// directories exist.
uint64 FakeHandOff::WindowEntry(uint64 physical) const
{
    uint64 pdpt = _Entry(pml4, 510) & PAGE_ADDRESS_MASK;
    uint64 directory = _Entry(pdpt, (uint32)(physical >> 30)) & PAGE_ADDRESS_MASK;
    return directory + ((physical >> 21) & 0x1FF) * 8;
}

void FakeHandOff::SetBootVolumeMessage(bool withDiskIdentifier, bool packaged,
                                       const std::function<void(VPrivate::KMessage&)>& more)
{
    VPrivate::KMessage message;
    message.SetInt64("partition offset", 0x100000);
    message.SetInt32("boot method", 0);
    if (withDiskIdentifier) {
        uint8 identifier[79] = {};
        uint64 diskSize = 512 << 20;
        memcpy(identifier + 11, &diskSize, sizeof(diskSize));
        message.SetData("disk identifier", KMESSAGE_TYPE_RAW, identifier, sizeof(identifier));
    }
    if (packaged)
        message.SetBool("packaged", true);
    if (more)
        more(message);
    uint64 copy = ArgumentMemory(message.ContentSize(), 8);
    Write(copy, message.Buffer(), message.ContentSize());
    args.boot_volume_message.SetTo(copy);
    args.boot_volume_message_size = message.ContentSize();
}

// Hands out the chunk from front to back and frees nothing. With 18 bytes used, a request for 40
// at alignment 8 starts at offset 24 and leaves 64 used. The alignment must be a power of two; a
// block may end exactly at the chunk's end.
uint64 FakeHandOff::ArgumentMemory(size_t size, size_t alignment)
{
    uint64 start = (fArgumentChunk + fArgumentUsed + alignment - 1) & ~(uint64)(alignment - 1);
    if (start + size > fArgumentChunk + kArgumentChunk)
        throw std::runtime_error("fake hand-off: argument memory used up");
    fArgumentUsed = start + size - fArgumentChunk;
    return start;
}

// Needs text_region.start to be set already. The counts, five relocations and one PLT relocation,
// must match the arrays in _BuildImage.
void FakeHandOff::SetRelocationFields(preloaded_elf64_image& record)
{
    uint64 text = record.text_region.start;
    record.symbols.SetTo(text + kSymbolsOffset);
    record.rela.SetTo(text + kRelaOffset);
    record.rela_length = 5 * sizeof(Elf64_Rela);
    record.plt_relocations.SetTo(text + kPltOffset);
    record.plt_relocations_length = sizeof(Elf64_Rela);
    record.plt_relocation_type = DT_RELA;
}

uint64 FakeHandOff::_AllocatePhysical(uint64 pages)
{
    uint64 address = fNextPhysical;
    fNextPhysical += pages * kPage;
    // Writing zeros makes the pages exist, so that unused parts can be read and new page tables
    // start with empty entries.
    std::vector<uint8> zero(pages * kPage);
    physical.Write(address, zero.data(), zero.size());
    return address;
}

uint64 FakeHandOff::_Entry(uint64 table, uint32 index) const
{
    uint64 entry = 0;
    // The result is not checked: a missing page leaves the entry at 0.
    physical.Read(table + index * 8, &entry, sizeof(entry));
    return entry;
}

void FakeHandOff::_SetEntry(uint64 table, uint32 index, uint64 entry)
{
    physical.Write(table + index * 8, &entry, sizeof(entry));
}

uint64 FakeHandOff::_MapKernel(uint64 size, uint64 physicalStart)
{
    uint64 pages = (size + kPage - 1) / kPage;
    // The whole run is taken before the loop, which may allocate page-table pages itself; the
    // addresses computed from physicalStart need the run to be contiguous.
    if (physicalStart == 0)
        physicalStart = _AllocatePhysical(pages);
    uint64 start = fNextVirtual;
    for (uint64 i = 0; i < pages; i++) {
        uint64 index = (start - kKernelBase) / kPage + i;
        auto table = fKernelPageTables.find(index / 512);
        // One table covers 512 pages, or 2 MiB, so page index 512 is the first to need table 1.
        // New tables are linked into the directory at the same number.
        if (table == fKernelPageTables.end()) {
            table = fKernelPageTables.emplace(index / 512, _AllocatePhysical(1)).first;
            _SetEntry(fKernelPageDirectory, (uint32)(index / 512), table->second | kTableFlags);
        }
        _SetEntry(table->second, index % 512, (physicalStart + i * kPage) | kKernelPageFlags);
    }
    fNextVirtual += pages * kPage;
    return start;
}

void FakeHandOff::_BuildPageTables()
{
    pml4 = _AllocatePhysical(1);
    // The same window table hangs in two slots, so physical memory appears both at its own address
    // and from 0xFFFFFF0000000000 on.
    uint64 window = _AllocatePhysical(1);
    _SetEntry(pml4, 0, window | kTableFlags);
    _SetEntry(pml4, 510, window | kTableFlags);
    for (uint32 gigabyte = 0; gigabyte < 4; gigabyte++) {
        uint64 directory = _AllocatePhysical(1);
        _SetEntry(window, gigabyte, directory | kTableFlags);
        // Each entry maps 2 MiB directly, without a further table: gigabyte 1 with i = 3 maps
        // physical 0x40600000. Four directories cover 4 GiB.
        for (uint32 i = 0; i < 512; i++)
            _SetEntry(directory, i, ((uint64)gigabyte << 30 | (uint64)i << 21) | kWindowFlags);
    }
    // Slot 511 here and slot 510 below lead to 0xFFFFFFFF80000000, which is kKernelBase. The
    // single directory limits kernel space to 1 GiB.
    uint64 kernelSpace = _AllocatePhysical(1);
    _SetEntry(pml4, 511, kernelSpace | kTableFlags);
    fKernelPageDirectory = _AllocatePhysical(1);
    _SetEntry(kernelSpace, 510, fKernelPageDirectory | kTableFlags);
}

FakeImage FakeHandOff::_BuildImage(uint64 linkBase, const char* name, uint64 inode, bool symbols,
                                   bool relocated, uint64 textStart)
{
    FakeImage image = {};
    image.textStart = textStart;
    image.dataStart = image.textStart + kPage;
    int64 delta = image.textStart - linkBase;
    uint64 linkData = linkBase + kPage;

    // Text: code bytes, the dynamic symbols, the relocation tables.
    std::vector<uint8> text(kPage);
    // Adding the inode gives each image different code: the first byte is 0x90 for the kernel,
    // 0xF4 for inode 100 and 0xF5 for 101.
    for (uint32 i = 0; i < 64; i++)
        text[i] = (uint8)(0x90 + i * 7 + inode);
    // Entry 0 is the null symbol, entry 1 moves with the image and entry 2 is absolute, so both
    // ways of computing a symbol's value occur.
    Elf64_Sym dynamicSymbols[3] = {};
    dynamicSymbols[1].st_shndx = 1;
    dynamicSymbols[1].st_value = linkData + kTargetOffset;
    dynamicSymbols[2].st_shndx = SHN_ABS;
    dynamicSymbols[2].st_value = kAbsoluteValue;
    memcpy(text.data() + kSymbolsOffset, dynamicSymbols, sizeof(dynamicSymbols));
    // The upper half of the info word is the symbol index and the lower half the type. Offsets and
    // the relative addend are link addresses, still without delta.
    const Elf64_Rela rela[] = {
        {0, R_X86_64_NONE, 0},
        {linkData + kSlotsOffset, 1ULL << 32 | R_X86_64_64, 8},
        {linkData + kSlotsOffset + 8, 1ULL << 32 | R_X86_64_PC32, -4},
        {linkData + kSlotsOffset + 16, 2ULL << 32 | R_X86_64_GLOB_DAT, 0},
        {linkData + kSlotsOffset + 24, R_X86_64_RELATIVE, (int64)(linkBase + kEntryOffset)},
    };
    const Elf64_Rela plt = {linkData + kSlotsOffset + 32, 1ULL << 32 | R_X86_64_JUMP_SLOT, 0};
    memcpy(text.data() + kRelaOffset, rela, sizeof(rela));
    memcpy(text.data() + kPltOffset, &plt, sizeof(plt));
    Write(image.textStart, text.data(), text.size());
    // Modules are linked at 0, so only the kernel's first 64 bytes are kept, for comparison in
    // expected.kernel.
    if (linkBase == kKernelBase)
        fKernelText.assign(text.begin(), text.begin() + 64);

    // Data: the dynamic section and the relocated slots.
    const Elf64_Dyn dynamic[kDynamicEntries] = {
        {DT_SYMTAB, linkBase + kSymbolsOffset},
        {DT_RELA, linkBase + kRelaOffset},
        {DT_RELASZ, sizeof(rela)},
        {DT_JMPREL, linkBase + kPltOffset},
        {DT_PLTRELSZ, sizeof(plt)},
        {DT_PLTREL, DT_RELA},
        {DT_NULL, 0},
    };
    Write(image.dataStart, dynamic);
    uint64 s = linkData + kTargetOffset + delta;
    uint64 place = image.dataStart + kSlotsOffset;
    // Stores the finished results directly. For the kernel s is kKernelBase + 0x1800 and place is
    // kKernelBase + 0x1100, so the first slot holds kKernelBase + 0x1808 and the 32-bit one 0x1800
    // - 4 - 0x1108 = 0x6F4. Unrelocated images keep zeros here.
    if (relocated) {
        Write(place, s + 8);
        Write(place + 8, (uint32)(s - 4 - (place + 8)));
        Write(place + 16, kAbsoluteValue);
        Write(place + 24, (uint64)(linkBase + kEntryOffset + delta));
        Write(place + 32, s);
    }
    image.slots = {{R_X86_64_64, place},
                   {R_X86_64_PC32, place + 8},
                   {R_X86_64_GLOB_DAT, place + 16},
                   {R_X86_64_RELATIVE, place + 24},
                   {R_X86_64_JUMP_SLOT, place + 32}};

    preloaded_elf64_image record = {};
    uint64 nameCopy = ArgumentMemory(strlen(name) + 1, 1);
    Write(nameCopy, name, strlen(name) + 1);
    record.name.SetTo(nameCopy);
    record.elf_class = ELFCLASS64;
    record.dynamic_section = {linkData + delta, sizeof(dynamic)};
    record.inode = inode;
    // The literal is split after \x7f because E is a hexadecimal digit and would otherwise become
    // part of the escape.
    memcpy(record.elf_header.e_ident,
           "\x7f"
           "ELF\x02\x01\x01",
           7);
    record.elf_header.e_phentsize = sizeof(Elf64_Phdr);
    record.elf_header.e_entry = linkBase + kEntryOffset + delta;
    record.text_region = {0, image.textStart, kPage, delta};
    record.data_region = {0, image.dataStart, kPage, delta};
    if (relocated)
        SetRelocationFields(record);
    if (symbols) {
        // The leading NUL serves as the null symbol's empty name, so _start begins at offset 1;
        // the table is 8 bytes in all.
        static const char kStrings[] = "\0_start";
        Elf64_Sym debugSymbols[2] = {};
        debugSymbols[1].st_name = 1;
        // Debug symbols keep link addresses: for a module this is 0x10, not the loaded address.
        debugSymbols[1].st_value = linkBase + kEntryOffset;
        uint64 table = ArgumentMemory(sizeof(debugSymbols), 1);
        Write(table, debugSymbols);
        image.stringTable = ArgumentMemory(sizeof(kStrings), 1);
        image.stringTableSize = sizeof(kStrings);
        Write(image.stringTable, kStrings, sizeof(kStrings));
        record.debug_symbols.SetTo(table);
        record.debug_symbol_count = 2;
        record.debug_string_table.SetTo(image.stringTable);
        record.debug_string_table_size = sizeof(kStrings);
    }
    image.record = ArgumentMemory(sizeof(record), 1);
    Write(image.record, record);
    return image;
}

} // namespace test

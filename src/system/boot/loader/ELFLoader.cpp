// Loading an ELF image: header checks, the segments in one block of kernel
// memory, and the symbol and string tables when they are wanted.
#include "loader/ELFLoader.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "loader/ElfImageBlock.h"
#include "loader/debug.h"
#include "loader/driver_settings.h"
#include "loader/elf.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "loader/vfs.h"
#include "support/Errors.h"

namespace
{

const uint64 kPageSize = 4096;
// The most that one image's text and data may span. A kernel or module needs
// a few MiB; segments further apart make an image broken, not large.
const uint64 kMaxImageSize = 64 * 1024 * 1024;
const uint8 kElfMagic[4] = {0x7f, 'E', 'L', 'F'};

bool sLoadElfSymbols = true;

// The sum offset + size could wrap, so size is tested first and then subtracted: in a file of 100
// bytes, offset 90 passes with size 10 and fails with 11.
bool is_within_file(uint64 offset, uint64 size, uint64 fileSize)
{
    return size <= fileSize && offset <= fileSize - size;
}

// The file's status when reading it failed; STATUS_BAD_DATA for a short read
// and for offsets that no file has.
status_t read_exactly(int fd, uint64 offset, void* buffer, size_t size)
{
    if (offset > (uint64)INT64_MAX)
        return STATUS_BAD_DATA;
    ssize_t bytes = boot::read_pos(fd, (off_t)offset, buffer, size);
    if (bytes < 0)
        return errno;
    return (size_t)bytes == size ? STATUS_OK : STATUS_BAD_DATA;
}

// Readable and writable means data, even when executable as well; otherwise executable means text.
// For the rest, such as read-only segments, the result is null and both _ScanSegments and
// _ReadSegments skip them.
template <typename Phdr>
elf_region* segment_region(preloaded_elf64_image* image, const Phdr& header)
{
    if (header.p_type != PT_LOAD)
        return nullptr;
    if ((header.p_flags & (PF_R | PF_W)) == (PF_R | PF_W))
        return &image->data_region;
    if ((header.p_flags & PF_X) != 0)
        return &image->text_region;
    return nullptr;
}

// A segment the loader reads must fit its region and the address space.
template <typename Phdr>
bool is_sane_segment(const Phdr& header, int index)
{
    if (header.p_filesz > header.p_memsz) {
        dprintf("elf: segment %d has %#lx bytes in the file but %#lx in memory\n", index,
                (unsigned long)header.p_filesz, (unsigned long)header.p_memsz);
        return false;
    }
    // This bound comes before the sum below, which therefore cannot overflow.
    if (header.p_memsz > kMaxImageSize) {
        dprintf("elf: segment %d of %#lx bytes is larger than an image may be\n", index,
                (unsigned long)header.p_memsz);
        return false;
    }
    // The region's size once its start is rounded down: address 0x1234 with 0x2000 bytes needs
    // 0x234 + 0x2000, rounded up to 0x3000, from 0x1000 on.
    uint64 size = ROUND_UP(header.p_vaddr % kPageSize + header.p_memsz, kPageSize);
    // After this test start + size of a scanned region cannot wrap, which regions_overlap and
    // ElfRegionSpan rely on.
    if (ROUND_DOWN(header.p_vaddr, kPageSize) > UINT64_MAX - size) {
        dprintf("elf: segment %d wraps around the address space\n", index);
        return false;
    }
    return true;
}

// The kernel is entered at its entry point: outside its code it would run
// whatever the memory there holds.
template <typename Phdr>
bool is_entry_in_segment(const Phdr& header, uint64 entry)
{
    return entry >= header.p_vaddr && entry - header.p_vaddr < header.p_memsz;
}

// Data that begins exactly where text ends is no overlap. The regions are whole pages, though:
// text up to 0x2f00 and data from 0x2f80 share the page at 0x2000 and do overlap.
bool regions_overlap(const elf_region& a, const elf_region& b)
{
    return a.start < b.start + b.size && b.start < a.start + a.size;
}

} // namespace

// Affects only images loaded afterwards, as Load looks at the flag once the segments are in.
// Without kernel settings the default stays.
void elf_init()
{
    void* settings = load_driver_settings("kernel");
    if (settings == nullptr)
        return;
    sLoadElfSymbols = get_driver_boolean_parameter(settings, "load_symbols", false, false);
    unload_driver_settings(settings);
}

bool elf_symbols_wanted()
{
    return sLoadElfSymbols;
}

void elf_set_symbols_wanted(bool wanted)
{
    sLoadElfSymbols = wanted;
}

template <typename Class>
status_t ELFLoader<Class>::Create(int fd, preloaded_image** _image)
{
    ImageType* image = (ImageType*)kernel_args_malloc(sizeof(ImageType), 1);
    if (image == nullptr)
        return STATUS_NO_MEMORY;
    // What the loader does not fill stays zero, not whatever the memory held.
    memset((void*)image, 0, sizeof(ImageType));

    typename Class::EhdrType& header = image->elf_header;
    ssize_t length = boot::read_pos(fd, 0, &header, sizeof(header));
    if (length < 0) {
        // A file that cannot be read says nothing about its format.
        status_t status = errno;
        dprintf("elf: cannot read the ELF header: %s\n", boot::strerror(status));
        kernel_args_free(image);
        return status;
    }
    const char* problem = nullptr;
    if (length < (ssize_t)sizeof(header) ||
        memcmp(header.e_ident, kElfMagic, sizeof(kElfMagic)) != 0)
        problem = "not an ELF image";
    else if (header.e_ident[EI_CLASS] != Class::kIdentClass)
        problem = "not a 64-bit ELF image";
    else if (header.e_ident[EI_DATA] != ELFDATA2LSB)
        problem = "not a little-endian ELF image";
    else if (header.e_phoff == 0 || header.e_phentsize != sizeof(typename Class::PhdrType))
        problem = "no program headers of the ELF64 size";
    if (problem != nullptr) {
        dprintf("elf: %s\n", problem);
        kernel_args_free(image);
        return STATUS_BAD_TYPE;
    }

    image->elf_class = Class::kIdentClass;
    *_image = image;
    return STATUS_OK;
}

template <typename Class>
status_t ELFLoader<Class>::_ScanSegments(ImageType* image, const typename Class::PhdrType* headers,
                                         int count)
{
    elf_region& text = image->text_region;
    elf_region& data = image->data_region;
    text.size = 0;
    data.size = 0;

    for (int i = 0; i < count; i++) {
        const typename Class::PhdrType& header = headers[i];
        switch (header.p_type) {
        case PT_LOAD:
            break;
        case PT_DYNAMIC:
            image->dynamic_section.start = header.p_vaddr;
            image->dynamic_section.size = header.p_memsz;
            continue;
        case PT_INTERP:
        case PT_PHDR:
        case PT_X86_64_UNWIND:
            continue;
        default:
            dprintf("unhandled pheader type 0x%x\n", (unsigned)header.p_type);
            continue;
        }

        elf_region* region = segment_region(image, header);
        if (region == nullptr)
            continue;
        if (!is_sane_segment(header, i))
            return STATUS_BAD_DATA;
        if (region->size != 0) {
            dprintf(region == &data ? "elf: rw already handled!\n" : "elf: ro already handled!\n");
            continue;
        }
        uint64 entry = image->elf_header.e_entry;
        if (region == &text && !is_entry_in_segment(header, entry)) {
            dprintf("elf: entry point %#lx lies outside the text segment\n", (unsigned long)entry);
            return STATUS_BAD_DATA;
        }
        region->start = ROUND_DOWN(header.p_vaddr, kPageSize);
        region->size = ROUND_UP(header.p_vaddr % kPageSize + header.p_memsz, kPageSize);
        region->delta = (int64)(0 - region->start);
    }

    if (text.size == 0 || data.size == 0) {
        dprintf("Couldn't find both text and data segment!\n");
        return STATUS_BAD_DATA;
    }
    // Loading one would overwrite the other.
    if (regions_overlap(text, data)) {
        dprintf("elf: text and data segments overlap\n");
        return STATUS_BAD_DATA;
    }
    ElfRegionSpan span(text, data);
    if (span.size > kMaxImageSize) {
        dprintf("elf: text and data segments span %#lx bytes, more than the %lu MiB an image "
                "may take\n",
                (unsigned long)span.size, (unsigned long)(kMaxImageSize >> 20));
        return STATUS_BAD_DATA;
    }
    return STATUS_OK;
}

template <typename Class>
status_t ELFLoader<Class>::_ReadSegments(int fd, ImageType* image,
                                         const typename Class::PhdrType* headers, int count)
{
    for (int i = 0; i < count; i++) {
        const typename Class::PhdrType& header = headers[i];
        elf_region* region = segment_region(image, header);
        if (region == nullptr)
            continue;

        // A second segment of a kind goes to the same place; it must fit there.
        uint64 pageOffset = header.p_vaddr % kPageSize;
        if (pageOffset + header.p_filesz > region->size) {
            dprintf("elf: segment %d does not fit its region\n", i);
            return STATUS_BAD_DATA;
        }
        // The page in front of the segment's start is the kernel's as well.
        uint8* target = (uint8*)elf_loader_address(region->start + pageOffset);
        memset(target - pageOffset, 0, pageOffset);
        status_t status = read_exactly(fd, header.p_offset, target, header.p_filesz);
        if (status != STATUS_OK) {
            dprintf("error reading in seg %d\n", i);
            return status;
        }
        memset(target + header.p_filesz, 0, region->size - pageOffset - header.p_filesz);
    }
    return STATUS_OK;
}

template <typename Class>
void ELFLoader<Class>::_LoadSymbols(int fd, ImageType* image, off_t fileSize)
{
    const typename Class::EhdrType& header = image->elf_header;
    if (header.e_shnum == 0)
        return;
    // The headers are taken in steps of one record.
    if (header.e_shentsize != sizeof(typename Class::ShdrType)) {
        dprintf("elf: section headers of %u bytes, no symbols loaded\n",
                (unsigned)header.e_shentsize);
        return;
    }
    size_t size = (size_t)header.e_shnum * header.e_shentsize;
    if (!is_within_file(header.e_shoff, size, fileSize)) {
        dprintf("elf: section headers lie outside the file, no symbols loaded\n");
        return;
    }
    typename Class::ShdrType* sections = (typename Class::ShdrType*)malloc(size);
    if (sections == nullptr) {
        dprintf("error allocating space for section headers\n");
        return;
    }
    if (read_exactly(fd, header.e_shoff, sections, size) == STATUS_OK)
        _LoadSymbolTables(fd, image, sections, header.e_shnum, fileSize);
    free(sections);
}

template <typename Class>
void ELFLoader<Class>::_LoadSymbolTables(int fd, ImageType* image,
                                         const typename Class::ShdrType* sections, int count,
                                         off_t fileSize)
{
    int index = 0;
    while (index < count && sections[index].sh_type != SHT_SYMTAB)
        index++;
    if (index == count)
        return;
    const typename Class::ShdrType& symbolTable = sections[index];
    if (symbolTable.sh_link >= (uint32)count) {
        dprintf("elf: symbol table names no string table, no symbols loaded\n");
        return;
    }
    const typename Class::ShdrType& stringTable = sections[symbolTable.sh_link];
    if (stringTable.sh_type != SHT_STRTAB)
        return;
    if (!is_within_file(symbolTable.sh_offset, symbolTable.sh_size, fileSize) ||
        !is_within_file(stringTable.sh_offset, stringTable.sh_size, fileSize) ||
        stringTable.sh_size > UINT32_MAX) {
        dprintf("elf: symbol tables lie outside the file, no symbols loaded\n");
        return;
    }

    void* symbols = kernel_args_malloc(symbolTable.sh_size, 1);
    if (symbols == nullptr ||
        read_exactly(fd, symbolTable.sh_offset, symbols, symbolTable.sh_size) != STATUS_OK) {
        kernel_args_free(symbols);
        return;
    }
    char* strings = (char*)kernel_args_malloc(stringTable.sh_size, 1);
    if (strings == nullptr ||
        read_exactly(fd, stringTable.sh_offset, strings, stringTable.sh_size) != STATUS_OK) {
        kernel_args_free(strings);
        kernel_args_free(symbols);
        return;
    }
    // Every name in it must end inside it.
    if (stringTable.sh_size == 0 || strings[stringTable.sh_size - 1] != '\0') {
        dprintf("elf: string table is not terminated, no symbols loaded\n");
        kernel_args_free(strings);
        kernel_args_free(symbols);
        return;
    }

    image->debug_symbols = (typename Class::SymType*)symbols;
    image->debug_symbol_count = symbolTable.sh_size / sizeof(typename Class::SymType);
    image->debug_string_table = strings;
    image->debug_string_table_size = stringTable.sh_size;
}

template <typename Class>
status_t ELFLoader<Class>::_ReadProgramHeaders(int fd, ImageType* image, off_t fileSize,
                                               typename Class::PhdrType** _headers)
{
    const typename Class::EhdrType& header = image->elf_header;
    size_t size = (size_t)header.e_phnum * header.e_phentsize;
    if (!is_within_file(header.e_phoff, size, fileSize)) {
        dprintf("elf: program headers lie outside the file\n");
        return STATUS_ERROR;
    }
    *_headers = nullptr;
    if (size == 0)
        return STATUS_OK;

    typename Class::PhdrType* headers = (typename Class::PhdrType*)malloc(size);
    if (headers == nullptr) {
        dprintf("error allocating space for program headers\n");
        return STATUS_NO_MEMORY;
    }
    status_t status = read_exactly(fd, header.e_phoff, headers, size);
    if (status != STATUS_OK) {
        free(headers);
        return status == STATUS_BAD_DATA ? STATUS_ERROR : status;
    }
    *_headers = headers;
    return STATUS_OK;
}

// Scans the headers, reserves one block for the whole span, moves the regions to it and then
// reads. One block keeps the distance between text and data, so a single delta serves both. A
// failed read releases the block here.
template <typename Class>
status_t ELFLoader<Class>::_LoadSegments(int fd, ImageType* image,
                                         const typename Class::PhdrType* headers, int count)
{
    status_t status = _ScanSegments(image, headers, count);
    if (status != STATUS_OK)
        return status;

    elf_region& text = image->text_region;
    elf_region& data = image->data_region;
    elf_region& lower = text.start < data.start ? text : data;
    elf_region& higher = text.start < data.start ? data : text;
    ElfRegionSpan span(text, data);

    void* block = (void*)(addr_t)lower.start;
    if (platform_allocate_region(&block, span.size, B_READ_AREA | B_WRITE_AREA | B_EXECUTE_AREA,
                                 false) != STATUS_OK)
        return STATUS_NO_MEMORY;
    uint64 blockAddress = 0;
    if (platform_bootloader_address_to_kernel_address(block, &blockAddress) != STATUS_OK)
        panic("Couldn't convert address %#lx", (unsigned long)(addr_t)block);

    // Taken before lower.start is overwritten. For an image linked at 0x200000 with its block at
    // 0x90000000 delta is 0x8fe00000, and data linked at 0x400000 moves to 0x90200000.
    int64 delta = blockAddress - lower.start;
    lower.start = blockAddress;
    higher.start += delta;
    text.delta = delta;
    data.delta = delta;

    status = _ReadSegments(fd, image, headers, count);
    if (status != STATUS_OK) {
        platform_free_region(block, span.size);
        return status;
    }

    image->dynamic_section.start += text.delta;
    image->elf_header.e_entry += text.delta;
    return STATUS_OK;
}

// On failure the record made by Create is freed, so the caller must not use it again. The file
// descriptor stays open either way.
template <typename Class>
status_t ELFLoader<Class>::Load(int fd, preloaded_image* _image)
{
    ImageType* image = static_cast<ImageType*>(_image);
    struct stat stat;
    // With a size of 0 the program header check fails, because Create has refused a table offset
    // of 0.
    off_t fileSize = boot::fstat(fd, &stat) == 0 ? stat.st_size : 0;

    typename Class::PhdrType* headers = nullptr;
    status_t status = _ReadProgramHeaders(fd, image, fileSize, &headers);
    if (status == STATUS_OK)
        status = _LoadSegments(fd, image, headers, image->elf_header.e_phnum);
    if (status == STATUS_OK && sLoadElfSymbols)
        _LoadSymbols(fd, image, fileSize);
    free(headers);

    // Symbol tables are allocated only on success, so on this path Load has taken no kernel
    // arguments memory after the record.
    if (status != STATUS_OK)
        kernel_args_free(image);
    return status;
}

// The templates are defined in this file, so a class used elsewhere must be instantiated here.
template class ELFLoader<ELF64Class>;

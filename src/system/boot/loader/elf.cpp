// Loading the kernel and its modules, relocating them, and their records'
// conversion for the hand-off.
#include "loader/elf.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <new>

#include "loader/ELFLoader.h"
#include "loader/ElfImageBlock.h"
#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/kernel_address.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "loader/vfs.h"

namespace
{

// The file system each loaded module came from, newest first: a module is
// known by its inode number, which is unique only within one file system.
struct ModuleSource {
    const preloaded_image* image;
    const void* fileSystem;
    ModuleSource* next;
};

ModuleSource* sModuleSources;

// A new boot has loaded no module yet.
void forget_module_sources()
{
    elf_forget_module_sources_since(nullptr);
}

BootStateReset sModuleSourcesReset(forget_module_sources);

bool is_loaded(ino_t inode, const void* fileSystem)
{
    for (preloaded_image* image = gKernelArgs.preloaded_images; image != nullptr;
         image = image->next) {
        if (image->inode != (uint64)inode)
            continue;
        // A record may sit where an older one sat: the newest entry is its.
        for (ModuleSource* source = sModuleSources; source != nullptr; source = source->next) {
            if (source->image == image) {
                if (source->fileSystem == fileSystem)
                    return true;
                break;
            }
        }
    }
    return false;
}

// The dynamic section's tables, as kernel addresses and sizes.
struct DynamicTables {
    // Table addresses are kernel addresses with the load delta already added, and 0 means the
    // section did not name that table. Lengths are byte counts, not entry counts.
    uint64 symbols = 0;
    uint64 rel = 0;
    uint64 relLength = 0;
    uint64 rela = 0;
    uint64 relaLength = 0;
    uint64 pltRelocations = 0;
    uint64 pltRelocationsLength = 0;
    // Tells the record format of the PLT table: DT_REL selects Elf64_Rel, and any other value is
    // handled as Elf64_Rela.
    uint64 pltRelocationType = 0;
};

// Walks the section once. Unknown tags are skipped, and a repeated tag overwrites the earlier
// value. The caller must have checked that the whole section lies in the block; the table
// addresses found here are still unchecked and have to go through table_address before use.
void read_dynamic_section(const ElfImageBlock& block, const address_range& section, int64 delta,
                          DynamicTables& tables)
{
    const Elf64_Dyn* entries = (const Elf64_Dyn*)block.LoaderAddress(section.start);
    // The division drops a partial entry at the end: 40 bytes give 2 entries of 16. The walk stops
    // at DT_NULL or at this count, so a section without a terminator does not lead the loop past
    // its end.
    uint64 count = section.size / sizeof(Elf64_Dyn);
    for (uint64 i = 0; i < count && entries[i].d_tag != DT_NULL; i++) {
        uint64 value = entries[i].d_val;
        switch (entries[i].d_tag) {
        case DT_SYMTAB:
            // The section holds link-time addresses, so the delta is added to them, while sizes
            // and the PLT type are taken as they are. With a delta of 0x1000, a value of 0x200
            // becomes 0x1200.
            tables.symbols = delta + value;
            break;
        case DT_RELA:
            tables.rela = delta + value;
            break;
        case DT_RELASZ:
            tables.relaLength = value;
            break;
        case DT_REL:
            tables.rel = delta + value;
            break;
        case DT_RELSZ:
            tables.relLength = value;
            break;
        case DT_JMPREL:
            tables.pltRelocations = delta + value;
            break;
        case DT_PLTRELSZ:
            tables.pltRelocationsLength = value;
            break;
        case DT_PLTREL:
            tables.pltRelocationType = value;
            break;
        }
    }
}

// A table the dynamic section names, converted to a loader address; null
// when the section names none. It must lie inside the image.
template <typename Type>
status_t table_address(const ElfImageBlock& block, uint64 address, uint64 length, const char* what,
                       Type** _table)
{
    *_table = nullptr;
    // A table that is not named is no error here; the caller decides which ones it can do without.
    if (address == 0)
        return STATUS_OK;
    if (!block.Contains(address, length)) {
        dprintf("elf: %s at %#lx lies outside the image\n", what, (unsigned long)address);
        return STATUS_BAD_DATA;
    }
    *_table = (Type*)block.LoaderAddress(address);
    return STATUS_OK;
}

} // namespace

// `*_image` is written only on success, so it must not be read after an error. Closing `fd` is
// left to the caller in both cases.
status_t elf_load_image(int fd, preloaded_image** _image)
{
    preloaded_image* kernel = gKernelArgs.kernel_image;
    // This test is passed over while no kernel image is recorded; after that, a module is refused
    // unless the recorded kernel is a 64-bit image.
    if (kernel != nullptr && kernel->elf_class != ELFCLASS64)
        return STATUS_ERROR;

    preloaded_image* image;
    status_t status = ELFLoader<ELF64Class>::Create(fd, &image);
    if (status != STATUS_OK)
        return status;
    // Load gives the record back when it fails.
    status = ELFLoader<ELF64Class>::Load(fd, image);
    if (status != STATUS_OK)
        return status;
    *_image = image;
    return STATUS_OK;
}

status_t elf_load_image(Directory* directory, const char* name)
{
    int fd = boot::open_from(directory, name, O_RDONLY, 0);
    if (fd < 0)
        return fd;

    struct stat stat;
    if (boot::fstat(fd, &stat) != 0) {
        status_t status = errno;
        boot::close(fd);
        return status;
    }

    const void* fileSystem = boot::get_node_from(fd)->FileSystem();
    if (is_loaded(stat.st_ino, fileSystem)) {
        boot::close(fd);
        return STATUS_OK;
    }

    ModuleSource* source = new (std::nothrow) ModuleSource;
    if (source == nullptr) {
        boot::close(fd);
        return STATUS_NO_MEMORY;
    }
    preloaded_image* image;
    status_t status = elf_load_image(fd, &image);
    if (status != STATUS_OK) {
        delete source;
        boot::close(fd);
        return status;
    }

    image->name = kernel_args_strdup(name);
    image->inode = stat.st_ino;
    image->next = gKernelArgs.preloaded_images;
    gKernelArgs.preloaded_images = image;
    *source = {image, fileSystem, sModuleSources};
    sModuleSources = source;
    boot::close(fd);
    return STATUS_OK;
}

const void* elf_module_sources()
{
    return sModuleSources;
}

void elf_forget_module_sources_since(const void* mark)
{
    while (sModuleSources != mark) {
        ModuleSource* source = sModuleSources;
        sModuleSources = source->next;
        delete source;
    }
}

// Clears the record's table fields, finds and checks the tables through the dynamic section, then
// applies the relocations. The image must already be loaded, with its dynamic section and text
// delta set. When the last stage fails, earlier entries have already been written into the image,
// so it is not usable.
status_t elf_relocate_image(preloaded_image* _image)
{
    if (_image->elf_class != ELFCLASS64)
        return STATUS_ERROR;
    preloaded_elf64_image* image = static_cast<preloaded_elf64_image*>(_image);

    // Cleared before the first check so that an early return leaves no stale table in the record.
    // The fields are filled only once all four tables have passed.
    image->symbols = nullptr;
    image->rel = nullptr;
    image->rel_length = 0;
    image->rela = nullptr;
    image->rela_length = 0;
    image->plt_relocations = nullptr;
    image->plt_relocations_length = 0;
    image->plt_relocation_type = 0;
    if (image->dynamic_section.start == 0)
        return STATUS_ERROR;

    ElfImageBlock block(image);
    address_range section = image->dynamic_section;
    // This must come before the first read, as read_dynamic_section relies on the range.
    if (!block.Contains(section.start, section.size)) {
        dprintf("elf: dynamic section at %#lx lies outside the image\n",
                (unsigned long)section.start);
        return STATUS_BAD_DATA;
    }
    DynamicTables tables;
    // The delta of the text region serves for every table, whichever region it lies in.
    read_dynamic_section(block, section, image->text_region.delta, tables);

    // Only the first symbol's place is known here (every symbol table starts
    // with the null symbol); each index is checked where it is used.
    Elf64_Sym* symbols;
    Elf64_Rel* rel;
    Elf64_Rela* rela;
    Elf64_Rela* pltRelocations;
    status_t status =
        table_address(block, tables.symbols, sizeof(Elf64_Sym), "symbol table", &symbols);
    // Each lookup runs only if the ones before it succeeded, so the first error is the one
    // returned. Pointers after a failed lookup stay unset and are not used.
    if (status == STATUS_OK)
        status = table_address(block, tables.rel, tables.relLength, "relocation table", &rel);
    if (status == STATUS_OK)
        status = table_address(block, tables.rela, tables.relaLength, "relocation table", &rela);
    if (status == STATUS_OK) {
        status = table_address(block, tables.pltRelocations, tables.pltRelocationsLength,
                               "relocation table", &pltRelocations);
    }
    if (status != STATUS_OK)
        return status;

    // These are loader addresses, usable while relocating; convert_preloaded_image changes them
    // for the kernel later. The symbols must be stored before the relocation calls, which read
    // them from the record.
    image->symbols = symbols;
    image->rel = rel;
    image->rel_length = tables.relLength;
    image->rela = rela;
    image->rela_length = tables.relaLength;
    image->plt_relocations = pltRelocations;
    image->plt_relocations_length = tables.pltRelocationsLength;
    image->plt_relocation_type = tables.pltRelocationType;

    // A symbol table is required even if the image has no relocations to apply.
    if (symbols == nullptr)
        return STATUS_ERROR;

    if (rel != nullptr) {
        // The x86-64 version of this call returns an error, so there an image with such a table is
        // refused.
        status = boot_arch_elf_relocate_rel(image, rel, (int)tables.relLength);
        if (status != STATUS_OK)
            return status;
    }
    if (pltRelocations != nullptr) {
        // The pointer has the Elf64_Rela type only for storage; the PLT type decides how the
        // entries are really read.
        if (tables.pltRelocationType == DT_REL) {
            status = boot_arch_elf_relocate_rel(image, (Elf64_Rel*)pltRelocations,
                                                (int)tables.pltRelocationsLength);
        } else {
            status = boot_arch_elf_relocate_rela(image, pltRelocations,
                                                 (int)tables.pltRelocationsLength);
        }
        if (status != STATUS_OK)
            return status;
    }
    if (rela != nullptr)
        return boot_arch_elf_relocate_rela(image, rela, (int)tables.relaLength);
    return STATUS_OK;
}

// Must be the loader's last use of the record. Afterwards `next` is meant for the kernel, so code
// walking the list has to fetch the next record before converting this one.
template <>
void convert_preloaded_image<preloaded_elf64_image>(preloaded_image* _image)
{
    preloaded_elf64_image* image = static_cast<preloaded_elf64_image*>(_image);
    convert_kernel_pointer(image->next);
    convert_kernel_pointer(image->name);
    convert_kernel_pointer(image->debug_string_table);
    convert_kernel_pointer(image->symbols);
    convert_kernel_pointer(image->rel);
    convert_kernel_pointer(image->rela);
    convert_kernel_pointer(image->plt_relocations);
    convert_kernel_pointer(image->debug_symbols);
}

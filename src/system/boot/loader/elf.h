// The ELF image loader: loads the kernel and its modules into memory the
// kernel keeps, relocates them for their kernel addresses and describes each
// in a preloaded_image record.
#ifndef LOADER_ELF_H
#define LOADER_ELF_H

#include "loader/preloaded_image.h"
#include "support/Errors.h"

class Directory;

// Reads "load_symbols" of the "kernel" settings, if there are any.
void elf_init();
// What elf_init found, and its return to an earlier finding.
bool elf_symbols_wanted();
void elf_set_symbols_wanted(bool wanted);
// Loads the image of an open file; the record is not put into any list.
status_t elf_load_image(int fd, preloaded_image** _image);
// Loads a module unless one with the same inode of the same file system is
// loaded already, and puts it at the head of gKernelArgs.preloaded_images.
status_t elf_load_image(Directory* directory, const char* name);
// The loader's record of where the loaded modules came from, and its return
// to such a record once the modules loaded since are given up.
const void* elf_module_sources();
void elf_forget_module_sources_since(const void* mark);
// Applies the image's dynamic relocations.
status_t elf_relocate_image(preloaded_image* image);

status_t boot_arch_elf_relocate_rel(preloaded_elf64_image* image, Elf64_Rel* rel, int relLength);
status_t boot_arch_elf_relocate_rela(preloaded_elf64_image* image, Elf64_Rela* rel, int relLength);
status_t boot_elf_resolve_symbol(preloaded_elf64_image* image, Elf64_Sym* symbol,
                                 uint64* _symbolAddress);
// Stores a 64-bit value at a kernel address of a loaded image.
void boot_elf64_set_relocation(uint64 kernelAddress, uint64 value);

// Turns the record's pointers into kernel addresses for the hand-off.
template <typename ImageType>
void convert_preloaded_image(preloaded_image* image);
template <>
void convert_preloaded_image<preloaded_elf64_image>(preloaded_image* image);

#endif

// A loaded ELF image as the kernel sees it: the kernel in kernel_image of
// gKernelArgs, the modules in its preloaded_images list. The records live in
// kernel-argument memory and are read by offset.
#ifndef LOADER_PRELOADED_IMAGE_H
#define LOADER_PRELOADED_IMAGE_H

#include <stddef.h>

#include "loader/KernelPointer.h"
#include "loader/address_ranges.h"
#include "loader/elf_types.h"
#include "support/SupportDefs.h"

// One loaded segment, at a kernel address.
struct elf_region {
    int32 id;
    uint64 start;
    uint64 size;
    // Load address minus link address.
    int64 delta;
} B_PACKED;

struct preloaded_image {
    KernelPointer<preloaded_image> next;
    KernelPointer<char> name;
    uint8 elf_class;
    address_range dynamic_section;
    KernelPointer<char> debug_string_table;
    uint32 debug_symbol_count;
    uint32 debug_string_table_size;
    // Of the module file; kernels keep 0.
    uint64 inode;
    uint8 reserved_39[5];
} B_PACKED;

struct preloaded_elf64_image : preloaded_image {
    Elf64_Ehdr elf_header;
    elf_region text_region;
    elf_region data_region;
    KernelPointer<Elf64_Sym> symbols;
    KernelPointer<Elf64_Rel> rel;
    uint64 rel_length;
    KernelPointer<Elf64_Rela> rela;
    uint64 rela_length;
    KernelPointer<Elf64_Rela> plt_relocations;
    uint64 plt_relocations_length;
    uint64 plt_relocation_type;
    KernelPointer<Elf64_Sym> debug_symbols;
} B_PACKED;

static_assert(sizeof(elf_region) == 28);
static_assert(offsetof(elf_region, id) == 0);
static_assert(offsetof(elf_region, start) == 4);
static_assert(offsetof(elf_region, size) == 12);
static_assert(offsetof(elf_region, delta) == 20);

static_assert(sizeof(preloaded_image) == 0x3e);
static_assert(offsetof(preloaded_image, next) == 0x00);
static_assert(offsetof(preloaded_image, name) == 0x08);
static_assert(offsetof(preloaded_image, elf_class) == 0x10);
static_assert(offsetof(preloaded_image, dynamic_section) == 0x11);
static_assert(offsetof(preloaded_image, debug_string_table) == 0x21);
static_assert(offsetof(preloaded_image, debug_symbol_count) == 0x29);
static_assert(offsetof(preloaded_image, debug_string_table_size) == 0x2d);
static_assert(offsetof(preloaded_image, inode) == 0x31);
static_assert(offsetof(preloaded_image, reserved_39) == 0x39);

// The derived record is not standard-layout, but packed single inheritance
// lays it out as one flat record; offsetof reports that layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(preloaded_elf64_image) == 254);
static_assert(offsetof(preloaded_elf64_image, elf_header) == 0x3e);
static_assert(offsetof(preloaded_elf64_image, text_region) == 0x7e);
static_assert(offsetof(preloaded_elf64_image, data_region) == 0x9a);
static_assert(offsetof(preloaded_elf64_image, symbols) == 0xb6);
static_assert(offsetof(preloaded_elf64_image, rel) == 0xbe);
static_assert(offsetof(preloaded_elf64_image, rel_length) == 0xc6);
static_assert(offsetof(preloaded_elf64_image, rela) == 0xce);
static_assert(offsetof(preloaded_elf64_image, rela_length) == 0xd6);
static_assert(offsetof(preloaded_elf64_image, plt_relocations) == 0xde);
static_assert(offsetof(preloaded_elf64_image, plt_relocations_length) == 0xe6);
static_assert(offsetof(preloaded_elf64_image, plt_relocation_type) == 0xee);
static_assert(offsetof(preloaded_elf64_image, debug_symbols) == 0xf6);
#pragma GCC diagnostic pop

#endif

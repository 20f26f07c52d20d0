// The image's relocation of itself, before any code that uses an absolute
// address runs.
#ifndef PLATFORM_EFI_RELOCATE_H
#define PLATFORM_EFI_RELOCATE_H

#include "platform/efi/uefi/types.h"
#include "support/SupportDefs.h"

// The ELF dynamic-section and relocation records this needs.
struct elf64_dyn {
    int64 d_tag;
    uint64 d_val;
};

struct elf64_rela {
    uint64 r_offset;
    uint64 r_info;
    int64 r_addend;
};

static_assert(sizeof(elf64_dyn) == 16);
static_assert(sizeof(elf64_rela) == 24);

#define DT_NULL 0
#define DT_RELA 7
#define DT_RELASZ 8
#define DT_RELAENT 9
#define DT_RELRSZ 35
#define DT_RELR 36
#define DT_RELRENT 37
#define R_X86_64_RELATIVE 8

// Applies the relative relocations of the image loaded at `loadAddress`
// whose dynamic section is `dynamic` (addresses in it are offsets from the
// load address), from a table of records, a packed table or both. Returns
// EFI_LOAD_ERROR, before anything is patched, when the section describes a
// table only partly, and when a packed table starts with a bitmap. Called by
// the entry code with the firmware's convention; it must touch no global
// data, which is not relocated yet.
extern "C" EFIAPI efi_status efi_relocate(addr_t loadAddress, const elf64_dyn* dynamic);

#endif

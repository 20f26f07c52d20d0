// The ELF64 records and constants the image loader reads. All records are
// packed: they are read straight out of image memory, where a hostile image
// may place them at any address.
#ifndef LOADER_ELF_TYPES_H
#define LOADER_ELF_TYPES_H

#include "support/SupportDefs.h"

// The names follow the ELF64 format, not the machine's terms: a Word is 32 bits, a Half 16 and an
// Xword 64.
typedef uint64 Elf64_Addr;
typedef uint64 Elf64_Off;
typedef uint16 Elf64_Half;
typedef uint32 Elf64_Word;
typedef int32 Elf64_Sword;
typedef uint64 Elf64_Xword;
typedef int64 Elf64_Sxword;

#define EI_NIDENT 16
#define EI_CLASS 4
#define EI_DATA 5
#define ELFCLASS64 2
#define ELFDATA2LSB 1

struct Elf64_Ehdr {
    uint8 e_ident[EI_NIDENT];
    Elf64_Half e_type;
    Elf64_Half e_machine;
    Elf64_Word e_version;
    Elf64_Addr e_entry;
    Elf64_Off e_phoff;
    Elf64_Off e_shoff;
    Elf64_Word e_flags;
    Elf64_Half e_ehsize;
    Elf64_Half e_phentsize;
    Elf64_Half e_phnum;
    Elf64_Half e_shentsize;
    Elf64_Half e_shnum;
    Elf64_Half e_shstrndx;
} B_PACKED;

// The first p_filesz bytes of a segment come from the file and the rest, up to p_memsz, is zeroed
// memory: sizes of 0x300 and 0x500 leave 0x200 zero bytes.
struct Elf64_Phdr {
    Elf64_Word p_type;
    Elf64_Word p_flags;
    Elf64_Off p_offset;
    Elf64_Addr p_vaddr;
    Elf64_Addr p_paddr;
    Elf64_Xword p_filesz;
    Elf64_Xword p_memsz;
    Elf64_Xword p_align;
} B_PACKED;

struct Elf64_Shdr {
    Elf64_Word sh_name;
    Elf64_Word sh_type;
    Elf64_Xword sh_flags;
    Elf64_Addr sh_addr;
    Elf64_Off sh_offset;
    Elf64_Xword sh_size;
    Elf64_Word sh_link;
    Elf64_Word sh_info;
    Elf64_Xword sh_addralign;
    Elf64_Xword sh_entsize;
} B_PACKED;

// st_shndx decides how st_value is read: as it stands for SHN_ABS, with the load delta added for
// an ordinary section.
struct Elf64_Sym {
    Elf64_Word st_name;
    uint8 st_info;
    uint8 st_other;
    Elf64_Half st_shndx;
    Elf64_Addr st_value;
    Elf64_Xword st_size;
} B_PACKED;

struct Elf64_Dyn {
    Elf64_Sxword d_tag;
    // An address or a plain number, depending on the tag; both are 64 bits wide, so one field
    // serves for the two.
    Elf64_Xword d_val;
} B_PACKED;

// There is no addend field: in this format the addend sits in the place to be relocated.
struct Elf64_Rel {
    Elf64_Addr r_offset;
    Elf64_Xword r_info;
} B_PACKED;

struct Elf64_Rela {
    Elf64_Addr r_offset;
    Elf64_Xword r_info;
    Elf64_Sxword r_addend;
} B_PACKED;

// The file format fixes these sizes. Tables are indexed and their lengths divided by them, so a
// changed field would shift every entry after the first.
static_assert(sizeof(Elf64_Ehdr) == 64);
static_assert(sizeof(Elf64_Phdr) == 56);
static_assert(sizeof(Elf64_Shdr) == 64);
static_assert(sizeof(Elf64_Sym) == 24);
static_assert(sizeof(Elf64_Dyn) == 16);
static_assert(sizeof(Elf64_Rel) == 16);
static_assert(sizeof(Elf64_Rela) == 24);

// The upper half is the symbol index and the lower half the type: 0x0000000500000001 is symbol 5
// with type 1, R_X86_64_64.
#define ELF64_R_SYM(info) ((uint32)((info) >> 32))
#define ELF64_R_TYPE(info) ((uint32)(info))

// Program header types and flags.
#define PT_NULL 0
#define PT_LOAD 1
#define PT_DYNAMIC 2
#define PT_INTERP 3
#define PT_PHDR 6
#define PT_X86_64_UNWIND 0x70000001
#define PF_X 1
#define PF_W 2
#define PF_R 4

// Section types and special section indices.
#define SHT_SYMTAB 2
#define SHT_STRTAB 3
// These indices do not stand for real sections, so they must be handled before st_value is treated
// as an address.
#define SHN_UNDEF 0
#define SHN_ABS 0xfff1
#define SHN_COMMON 0xfff2

// Dynamic section tags.
#define DT_NULL 0
#define DT_PLTRELSZ 2
#define DT_SYMTAB 6
#define DT_RELA 7
#define DT_RELASZ 8
#define DT_REL 17
#define DT_RELSZ 18
// Its value is itself a tag, DT_REL or DT_RELA.
#define DT_PLTREL 20
#define DT_JMPREL 23

// x86-64 relocation types.
#define R_X86_64_NONE 0
#define R_X86_64_64 1
#define R_X86_64_PC32 2
#define R_X86_64_GLOB_DAT 6
#define R_X86_64_JUMP_SLOT 7
#define R_X86_64_RELATIVE 8

#endif

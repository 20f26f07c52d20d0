/* The parts of the ELF64 format the checks read in loaded images. */
#ifndef FOREIGN_ELF64_H
#define FOREIGN_ELF64_H

#include <stdint.h>

/* Gives the ELF64 structures as plain fixed-width fields that need no padding, so they can be laid
   over an image's bytes, with assertions on the size of most of them. The constants further down
   are the values that the type, flags, tag, section and info fields are compared with. */
struct elf64_header {
    uint8_t ident[16];
    uint16_t type;
    uint16_t machine;
    uint32_t version;
    uint64_t entry;
    uint64_t program_headers;
    uint64_t section_headers;
    uint32_t flags;
    uint16_t header_size;
    uint16_t program_header_size;
    uint16_t program_header_count;
    uint16_t section_header_size;
    uint16_t section_header_count;
    uint16_t section_names;
};
_Static_assert(sizeof(struct elf64_header) == 64, "the ELF64 header is 64 bytes");

struct elf64_program_header {
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t address;
    uint64_t physical_address;
    uint64_t file_size;
    uint64_t memory_size;
    uint64_t align;
};
_Static_assert(sizeof(struct elf64_program_header) == 56, "a program header is 56 bytes");

struct elf64_symbol {
    uint32_t name;
    uint8_t info;
    uint8_t other;
    uint16_t section;
    uint64_t value;
    uint64_t size;
};
_Static_assert(sizeof(struct elf64_symbol) == 24, "a symbol is 24 bytes");

struct elf64_dynamic {
    int64_t tag;
    uint64_t value;
};

struct elf64_rela {
    uint64_t offset;
    /* The symbol's index is in the upper 32 bits and the relocation type in the lower: 0x500000006
       is R_X86_64_GLOB_DAT for symbol 5. */
    uint64_t info;
    int64_t addend;
};
_Static_assert(sizeof(struct elf64_rela) == 24, "a RELA entry is 24 bytes");

#define PT_LOAD 1
#define PT_DYNAMIC 2
#define PF_X 1
#define PF_W 2
#define PF_R 4
#define ET_DYN 3
#define EM_X86_64 62

#define DT_NULL 0
#define DT_PLTRELSZ 2
#define DT_SYMTAB 6
#define DT_RELA 7
#define DT_RELASZ 8
#define DT_REL 17
#define DT_RELSZ 18
/* The value of this tag is itself a tag, DT_RELA or DT_REL, and tells the format of the entries at
   DT_JMPREL. */
#define DT_PLTREL 20
#define DT_JMPREL 23

#define SHN_UNDEF 0
#define SHN_ABS 0xfff1

#define R_X86_64_NONE 0
#define R_X86_64_64 1
#define R_X86_64_PC32 2
#define R_X86_64_GLOB_DAT 6
#define R_X86_64_JUMP_SLOT 7
#define R_X86_64_RELATIVE 8

#endif

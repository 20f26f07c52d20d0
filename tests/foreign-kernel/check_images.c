/* The kernel's and the modules' image records against the images as they
 * lie in memory: the regions follow from the loaded program headers, the
 * dynamic section's tables are where its tags say, every relocation holds
 * its value, and the symbol tables name the entry points. */
#include "checks.h"
#include "elf64.h"
#include "module_marker.h"
#include "paging.h"
#include "report.h"

/* Holds each preloaded image record against the image's own ELF headers, dynamic section,
   relocations and symbols. The kernel and the modules go through the same sequence: layout,
   dynamic tables, relocation, symbols, where each step uses addresses that the one before has
   established. The kernel's relocations are only verified, while a module's are written first and
   then read back. The kernel check leaves its result in a static pointer, which the module check
   uses to look for overlaps, so the kernel has to be checked first. */
#define KERNEL_NAME "kernel_x86_64"
#define MAX_MODULES 16
#define NAME_LIMIT 256
/* In an ELF64 header the entry address takes bytes 24 to 31. It is the field that differs between
   the two header copies, so they are compared before and after it. */
#define ELF_ENTRY_OFFSET 24

/* The position in this list is also the index of the module's counter in check_modules. */
static const char* const kModuleNames[] = {"foreign_module_one", "foreign_module_two"};
#define MODULE_COUNT (sizeof(kModuleNames) / sizeof(kModuleNames[0]))

/* One image under examination. The caller sets record and check_layout fills in the rest; file
   stays null when the text region does not begin with readable headers. */
struct loaded_image {
    const struct preloaded_elf64_image* record;
    const struct elf64_header* header; /* as the loader read it */
    const struct elf64_header* file;   /* as it lies in the text region */
    const struct elf64_program_header* text;
    const struct elf64_program_header* data;
    /* What is added to an address in the file to get the address in memory. It is taken from the
       text region, and the data region must have the same. */
    int64_t delta;
};

/* Asks for three separate things: whole pages, a mapping inside the kernel's one virtual range,
   and physical pages that are reported as allocated. */
static void check_region(const struct kernel_args* args, const char* what,
                         const struct elf_region* region)
{
    expect(region->start % PAGE_SIZE == 0 && region->size % PAGE_SIZE == 0 && region->size != 0,
           "%s region %x size %x", what, region->start, region->size);
    expect(inside_ranges(args->virtual_allocated, 1, region->start, region->size) &&
               mapped(region->start, region->size),
           "%s region %x size %x is not mapped kernel memory", what, region->start, region->size);
    expect(physically_allocated(args, region->start, region->size),
           "%s region is not in physical_allocated", what);
}

/* The end is exclusive, and an empty range counts as zero. The caller must know that the range is
   mapped. */
static int zero_from(uint64_t address, uint64_t end)
{
    for (; address < end; address++) {
        if (*(const uint8_t*)address != 0)
            return 0;
    }
    return 1;
}

/* The regions, the entry and the dynamic section from the program headers
 * in the text region; 0 when the image cannot be read. */
static int check_layout(const struct kernel_args* args, struct loaded_image* image, int ran)
{
    const struct preloaded_elf64_image* record = image->record;
    const struct elf64_header* header = (const struct elf64_header*)record->elf_header;
    /* Set before the first check, because check_kernel_image reads image->header even after
       check_layout has failed. */
    image->header = header;
    image->delta = record->text_region.delta;
    expect(record->elf_class == 2, "elf_class %u", (uint64_t)record->elf_class);
    /* The six bytes are the ELF magic, the 64-bit class and little-endian data. The program header
       size of 56 matters because the table is later indexed as an array of that struct. */
    expect(memcmp(header->ident, "\177ELF\2\1", 6) == 0 && header->type == ET_DYN &&
               header->machine == EM_X86_64 && header->program_header_size == 56,
           "elf_header is not that of an x86-64 ELF64 shared object");
    check_region(args, "text", &record->text_region);
    check_region(args, "data", &record->data_region);
    expect(record->data_region.delta == image->delta, "data delta %x, text delta %x",
           (uint64_t)record->data_region.delta, (uint64_t)image->delta);
    const struct elf_region *text = &record->text_region, *data = &record->data_region;
    /* Either order of the two regions is accepted, and they may touch. */
    expect(text->start + text->size <= data->start || data->start + data->size <= text->start,
           "text and data regions overlap");

    /* The headers lie at the start of the text segment. */
    uint64_t headersEnd = header->program_headers + (uint64_t)header->program_header_count *
                                                        sizeof(struct elf64_program_header);
    /* The order counts: the mapping is proved before memcmp reads it, and the program headers must
       end inside the region before they are walked. With the table at offset 64 and 4 entries,
       they end at 64 + 4 * 56 = 288. */
    if (!expect(mapped(text->start, text->size) && headersEnd <= text->size &&
                    memcmp((const void*)text->start, header, ELF_ENTRY_OFFSET) == 0,
                "the text region does not begin with the image's headers"))
        return 0;
    /* From here on a non-null file tells check_modules that the image's regions can be looked at,
       even if a later step fails. */
    image->file = (const struct elf64_header*)text->start;
    /* Bytes 32 to 63, the rest of the 64-byte header after the entry. */
    expect(memcmp((const uint8_t*)image->file + 32, (const uint8_t*)header + 32, 32) == 0,
           "elf_header differs from the file's beyond the entry");
    /* The loader moves the entry in its own copy of the header, while the copy in the text region
       keeps the linked value. With a file entry of 0x1200 and a delta of 0x81000000, the record's
       header says 0x81001200. */
    expect(header->entry == image->file->entry + (uint64_t)image->delta,
           "entry %x, not the file's %x moved by the delta", header->entry, image->file->entry);
    expect(header->entry >= text->start && header->entry < text->start + text->size,
           "entry %x is not in the text region", header->entry);

    const struct elf64_program_header* headers =
        (const struct elf64_program_header*)(text->start + header->program_headers);
    const struct elf64_program_header* dynamic = 0;
    image->text = image->data = 0;
    for (uint16_t i = 0; i < header->program_header_count; i++) {
        const struct elf64_program_header* segment = &headers[i];
        /* Both bits must be set; a segment that is only readable is not data. */
        int readWrite = (segment->flags & (PF_R | PF_W)) == (PF_R | PF_W);
        /* The first match wins for text and data. A loadable segment that is neither readable and
           writable nor executable is passed over. */
        if (segment->type == PT_LOAD && readWrite && image->data == 0)
            image->data = segment;
        else if (segment->type == PT_LOAD && !readWrite && (segment->flags & PF_X) &&
                 image->text == 0)
            image->text = segment;
        else if (segment->type == PT_DYNAMIC)
            dynamic = segment;
    }
    /* The pointers are used without further tests below, so a missing segment ends the check here. */
    if (!expect(image->text != 0 && image->data != 0 && dynamic != 0,
                "no text, data or dynamic segment in the program headers"))
        return 0;
    /* Pairs each region with its segment so that one loop can check both by the same arithmetic. */
    struct {
        const char* what;
        const struct elf_region* region;
        const struct elf64_program_header* segment;
    } regions[] = {{"text", text, image->text}, {"data", data, image->data}};
    for (int i = 0; i < 2; i++) {
        const struct elf64_program_header* segment = regions[i].segment;
        /* A segment need not begin on a page, but its region does. Address 0x3e10 with memory size
           0x300 gives offset 0xe10, a start of 0x3000 plus the delta, and a size of 0x1110 rounded
           up to 0x2000. */
        uint64_t offset = segment->address % PAGE_SIZE;
        uint64_t start = segment->address - offset + (uint64_t)image->delta;
        uint64_t size = round_up(offset + segment->memory_size, PAGE_SIZE);
        expect(regions[i].region->start == start && regions[i].region->size == size,
               "%s region %x size %x, the segment asks for %x size %x", regions[i].what,
               regions[i].region->start, regions[i].region->size, start, size);
        /* What the file does not fill is zero, unless the image has run. */
        if (segment == image->text || !ran) {
            /* Covers both the part of the segment beyond its file size and the rest of the last
               page. Text is checked even in the running kernel; its data is skipped, because
               running code has written to it. */
            expect(zero_from(start + offset + segment->file_size, start + size),
                   "%s region not zero after the file's bytes", regions[i].what);
        }
    }
    /* The recorded start is already moved by the delta, while the size is the segment's exact
       size, not rounded to pages. */
    expect(record->dynamic_section.start == dynamic->address + (uint64_t)image->delta &&
               record->dynamic_section.size == dynamic->memory_size,
           "dynamic_section %x size %x, the segment is at %x size %x",
           record->dynamic_section.start, record->dynamic_section.size,
           dynamic->address + (uint64_t)image->delta, dynamic->memory_size);
    return 1;
}

/* A zero means the tag was absent and stays zero; adding the delta would turn a missing table into
   an address that looks valid. */
static uint64_t moved(const struct loaded_image* image, uint64_t value)
{
    return value != 0 ? value + (uint64_t)image->delta : 0;
}

/* The tables the dynamic section names, at their kernel addresses. */
struct dynamic_tables {
    uint64_t symbols, rel, rel_length, rela, rela_length;
    uint64_t plt_relocations, plt_relocations_length, plt_relocation_type;
};

/* Collects the values by tag and then builds the table addresses. It returns 0 when relocation
   cannot go on: no readable section, no symbol table, or relocations in the REL form, which
   relocate does not handle. */
static int read_dynamic(const struct loaded_image* image, struct dynamic_tables* tables)
{
    const struct preloaded_elf64_image* record = image->record;
    /* Indexed by the tag itself, so it needs one slot more than the highest tag kept. Tags that
       never occur stay zero. */
    uint64_t found[DT_JMPREL + 1] = {0};
    uint64_t count = record->dynamic_section.size / sizeof(struct elf64_dynamic);
    const struct elf64_dynamic* entries =
        (const struct elf64_dynamic*)record->dynamic_section.start;
    if (!expect(mapped(record->dynamic_section.start, record->dynamic_section.size),
                "dynamic section not mapped"))
        return 0;
    /* The list ends at DT_NULL or at the end of the section, whichever comes first, so a missing
       terminator does not lead past it. */
    for (uint64_t i = 0; i < count && entries[i].tag != DT_NULL; i++) {
        /* Keeps the index inside found: larger tags, such as those in the range for system
           extensions, are ignored. If a tag occurs twice, the last value stays. */
        if (entries[i].tag > 0 && entries[i].tag <= DT_JMPREL)
            found[entries[i].tag] = entries[i].value;
    }
    *tables = (struct dynamic_tables){moved(image, found[DT_SYMTAB]),
                                      moved(image, found[DT_REL]),
                                      found[DT_RELSZ],
                                      moved(image, found[DT_RELA]),
                                      found[DT_RELASZ],
                                      moved(image, found[DT_JMPREL]),
                                      found[DT_PLTRELSZ],
                                      found[DT_PLTREL]};
    return expect(tables->symbols != 0, "no dynamic symbol table") &&
           expect(tables->rel == 0, "REL relocations");
}

/* What the loader sets from the dynamic section when it relocates. */
static void check_dynamic_fields(const struct loaded_image* image,
                                 const struct dynamic_tables* tables)
{
    const struct preloaded_elf64_image* record = image->record;
    struct {
        const char* field;
        uint64_t value, expected;
    } fields[] = {
        {"symbols", record->symbols, tables->symbols},
        {"rel", record->rel, tables->rel},
        {"rel_length", record->rel_length, tables->rel_length},
        {"rela", record->rela, tables->rela},
        {"rela_length", record->rela_length, tables->rela_length},
        {"plt_relocations", record->plt_relocations, tables->plt_relocations},
        {"plt_relocations_length", record->plt_relocations_length, tables->plt_relocations_length},
        {"plt_relocation_type", record->plt_relocation_type, tables->plt_relocation_type},
    };
    /* Table addresses are compared after the move by the delta, lengths and the PLT relocation
       type as the dynamic section holds them. */
    for (unsigned i = 0; i < sizeof(fields) / sizeof(fields[0]); i++) {
        expect(fields[i].value == fields[i].expected, "%s %x, the dynamic section says %x",
               fields[i].field, fields[i].value, fields[i].expected);
    }
}

/* Walks one RELA table: with apply, writes every value (as a kernel does
 * for its modules), else checks that every place holds it. Returns the
 * number of entries. */
static uint64_t relocate(const struct loaded_image* image, const struct dynamic_tables* tables,
                         uint64_t table, uint64_t length, int apply)
{
    /* An absent table is no failure and counts as no entries; one that is named but not mapped is
       reported. */
    if (table == 0 || !expect(mapped(table, length), "relocations at %x not mapped", table))
        return 0;
    const struct elf64_rela* entries = (const struct elf64_rela*)table;
    const struct elf64_symbol* symbols = (const struct elf64_symbol*)tables->symbols;
    /* Unsigned, so that sums with negative deltas and addends wrap in 64 bits as the relocation
       arithmetic expects. */
    uint64_t delta = (uint64_t)image->delta;
    uint64_t count = length / sizeof(struct elf64_rela);
    for (uint64_t i = 0; i < count; i++) {
        /* The low half of info is the type and the high half the symbol index: 0x0000000500000006
           is type 6 for symbol 5. */
        uint32_t type = (uint32_t)entries[i].info, index = (uint32_t)(entries[i].info >> 32);
        uint64_t place = entries[i].offset + delta, symbol = 0;
        uint64_t addend = (uint64_t)entries[i].addend;
        if (type == R_X86_64_NONE)
            continue;
        /* Index 0 means no symbol, and the symbol value then stays 0. */
        if (index != 0) {
            /* The symbol table's length is not among the values collected, so each symbol used is
               tested for a mapping by itself. */
            if (!expect(mapped((uint64_t)&symbols[index], sizeof(symbols[index])),
                        "relocation %u: symbol %u not mapped", i, (uint64_t)index))
                continue;
            const struct elf64_symbol* s = &symbols[index];
            expect(s->section != SHN_UNDEF, "relocation %u: undefined symbol", i);
            /* An absolute symbol has a fixed value that does not move with the image; the others
               are addresses in it. */
            symbol = s->section == SHN_ABS ? s->value : s->value + delta;
        }
        /* Must come before the write and the read below. Eight bytes are asked for even where the
           type fills only four. */
        if (!expect(mapped(place, 8), "relocation %u: place %x not mapped", i, place))
            continue;
        uint64_t wanted;
        int width = 8;
        switch (type) {
        case R_X86_64_64:
        case R_X86_64_GLOB_DAT:
        case R_X86_64_JUMP_SLOT:
            wanted = symbol + addend;
            break;
        case R_X86_64_RELATIVE:
            /* Needs no symbol: the addend is the linked address, and the delta moves it. */
            wanted = delta + addend;
            break;
        case R_X86_64_PC32:
            /* The distance from the place to the target, cut to 32 bits. A target of 0x1000 seen
               from 0x2000 gives 0xfffff000, which is -0x1000. The width of 4 keeps the bytes after
               it untouched. */
            wanted = (uint32_t)(symbol + addend - place);
            width = 4;
            break;
        default:
            /* Without a known formula there is no value to write or compare, so the entry is
               reported and left alone. */
            expect(0, "relocation %u: type %u", i, (uint64_t)type);
            continue;
        }
        /* On little-endian x86-64 the first width bytes of wanted are its low ones, so the same
           copy serves both widths. */
        if (apply)
            memcpy((void*)place, &wanted, width);
        /* Read back in both modes, so a value just written to a module is verified as well as one
           the loader wrote to the kernel. */
        uint64_t value = width == 8 ? *(const uint64_t*)place : *(const uint32_t*)place;
        expect(value == wanted, "relocation %u of type %u at %x holds %x, not %x", i,
               (uint64_t)type, place, value, wanted);
    }
    return count;
}

static uint64_t relocate_all(const struct loaded_image* image, const struct dynamic_tables* tables,
                             int apply)
{
    /* PLT relocations are walked only if the dynamic section says that they are RELA; otherwise
       the length is 0 and no entry is read. */
    uint64_t plt = tables->plt_relocation_type == DT_RELA ? tables->plt_relocations_length : 0;
    return relocate(image, tables, tables->rela, tables->rela_length, apply) +
           relocate(image, tables, tables->plt_relocations, plt, apply);
}

/* The loaded symbol table names the entry point; returns the symbol count. */
static uint64_t check_debug_symbols(const struct kernel_args* args,
                                    const struct loaded_image* image, const char* entryName)
{
    const struct preloaded_elf64_image* record = image->record;
    uint64_t count = record->debug_symbol_count;
    uint64_t strings = record->debug_string_table_size;
    /* The || makes the second check run only once the pointers and the count are known to be set.
       An ELF64 symbol takes 24 bytes, so 100 symbols need 2400. */
    if (!expect(record->debug_symbols != 0 && count != 0 && record->debug_string_table != 0,
                "no symbols loaded although the kernel settings ask for them") ||
        !expect(in_kernel_args_memory(args, record->debug_symbols, count * 24) &&
                    in_kernel_args_memory(args, record->debug_string_table, strings),
                "symbols or strings not in kernel_args memory"))
        return 0;
    const struct elf64_symbol* symbols = (const struct elf64_symbol*)record->debug_symbols;
    const char* names = (const char*)record->debug_string_table;
    /* Static storage makes every byte zero, which is what the ELF format asks of symbol 0. */
    static const struct elf64_symbol none;
    expect(memcmp(&symbols[0], &none, sizeof(none)) == 0, "symbol 0 is not the null symbol");
    int entryFound = 0;
    /* Includes the terminating zero, so "_start" has length 7 and does not match a longer name
       that begins with it. */
    unsigned long length = strnlen(entryName, NAME_LIMIT) + 1;
    for (uint64_t i = 0; i < count; i++) {
        if (!expect(symbols[i].name < strings, "symbol %u: name %u outside the strings", i,
                    (uint64_t)symbols[i].name))
            continue;
        /* Tests the room left before comparing. With 100 bytes of strings and a name at 95, only 5
           are left, too few for the 7 of "_start", and memcmp is not called. */
        if (strings - symbols[i].name >= length &&
            memcmp(names + symbols[i].name, entryName, length) == 0)
            entryFound = symbols[i].value + (uint64_t)image->delta == image->header->entry;
    }
    expect(entryFound, "no symbol %s at the entry %x", entryName, image->header->entry);
    /* The count is returned even when the entry's name was not found, as that failure has already
       been reported. */
    return count;
}

/* What the loader does not set is zero, not what the memory held before:
 * the regions' ids, the bytes after the inode, and in a module, which the
 * loader does not relocate, the fields of the dynamic section's tables. */
static void check_unset_fields(const struct loaded_image* image, int isKernel)
{
    const struct preloaded_elf64_image* record = image->record;
    uint64_t base = (uint64_t)record;
    /* The ids go through uint32_t so that a negative one is printed with 32 bits and not extended
       to 64. */
    expect(record->text_region.id == 0 && record->data_region.id == 0, "region ids %x and %x",
           (uint64_t)(uint32_t)record->text_region.id, (uint64_t)(uint32_t)record->data_region.id);
    uint64_t unset = base + offsetof(struct preloaded_elf64_image, unset_39);
    expect(zero_from(unset, unset + sizeof(record->unset_39)), "the bytes after the inode are set");
    if (!isKernel) {
        /* Depends on the order of the struct: every byte from symbols up to debug_symbols is
           covered, so a field added between them must be zero in modules too. */
        expect(zero_from(base + offsetof(struct preloaded_elf64_image, symbols),
                         base + offsetof(struct preloaded_elf64_image, debug_symbols)),
               "symbols to plt_relocation_type set in a module the loader did not relocate");
    }
}

/* The checks every image shares; returns its symbol count. The kernel was
 * relocated by the loader; a module is relocated here, as the kernel's own
 * module loader would, from what its record says. */
static uint64_t check_image(const struct kernel_args* args, struct loaded_image* image,
                            const char* entryName, int isKernel)
{
    struct dynamic_tables tables;
    /* check_layout has to come first, since it sets the delta that read_dynamic adds to the
       addresses. If either fails, the symbol count is 0 and nothing is relocated. */
    if (!check_layout(args, image, isKernel) || !read_dynamic(image, &tables))
        return 0;
    check_unset_fields(image, isKernel);
    if (isKernel)
        check_dynamic_fields(image, &tables);
    /* The last argument is 1 for a module, which is written, and 0 for the running kernel, which
       is only compared. */
    relocate_all(image, &tables, !isKernel);
    return check_debug_symbols(args, image, entryName);
}

/* Returns the name as a pointer that can be read directly, or null after reporting a bad one. */
static const char* image_name(const struct kernel_args* args, uint64_t name)
{
    /* The result must be positive, so an empty name is refused. The block must hold the
       terminating zero too, hence the + 1 below. */
    long length = mapped_text(name, NAME_LIMIT);
    if (!expect(name != 0 && length > 0 && in_kernel_args_memory(args, name, (uint64_t)length + 1),
                "name %x is not a text in kernel_args memory", name))
        return 0;
    return (const char*)name;
}

/* To be called before any field of a record is read, because the address comes straight from the
   arguments or from the list. */
static int record_readable(const struct kernel_args* args, uint64_t address)
{
    return expect(in_kernel_args_memory(args, address, sizeof(struct preloaded_elf64_image)),
                  "record %x is not in kernel_args memory", address);
}

/* Null until check_kernel_image has reached its end; check_module then leaves out the overlap
   test. */
static const struct loaded_image* sKernel;
/* Static because sKernel still points to it after the check has returned. Its address also serves
   as a sample of the kernel's own data. */
static struct loaded_image sKernelImage;

void check_kernel_image(const struct kernel_args* args)
{
    check_begin("kernel image");
    /* Cleared first, so that an early return leaves no older result behind. */
    sKernel = 0;
    if (!record_readable(args, args->kernel_image)) {
        check_end("");
        return;
    }
    struct loaded_image* image = &sKernelImage;
    image->record = (const struct preloaded_elf64_image*)args->kernel_image;
    const char* name = image_name(args, image->record->name);
    /* sizeof counts the terminating zero, so the whole name has to match, not just its beginning. */
    expect(name != 0 && memcmp(name, KERNEL_NAME, sizeof(KERNEL_NAME)) == 0, "name %s, not %s",
           name, KERNEL_NAME);
    uint64_t symbols = check_image(args, image, "_start", 1);
    const struct preloaded_elf64_image* record = image->record;
    /* Linked at the kernel base, it is loaded there: its own code and data
     * are the regions. */
    expect(record->text_region.start == KERNEL_BASE && record->text_region.delta == 0 &&
               (uint64_t)__text_start == KERNEL_BASE,
           "text region at %x with delta %x", record->text_region.start,
           (uint64_t)record->text_region.delta);
    /* The linker's symbols give the code's exact extent, and the region must be that rounded up to
       whole pages. The entry function must lie inside it. */
    expect(record->text_region.size == round_up(__text_end - __text_start, PAGE_SIZE) &&
               (uint64_t)_start >= record->text_region.start &&
               (uint64_t)_start < record->text_region.start + record->text_region.size,
           "text region size %x does not hold the kernel's code", record->text_region.size);
    /* The address of a live static variable shows that the region is the data this kernel is
       really using, not another copy. */
    expect(record->data_region.start == (uint64_t)__data_start &&
               record->data_region.size == round_up(__data_end - __data_start, PAGE_SIZE) &&
               (uint64_t)&sKernelImage >= record->data_region.start &&
               (uint64_t)&sKernelImage < record->data_region.start + record->data_region.size,
           "data region %x size %x does not hold the kernel's data", record->data_region.start,
           record->data_region.size);
    /* The size is the distance between two linker symbols, without rounding. */
    expect(record->dynamic_section.start == (uint64_t)_DYNAMIC &&
               record->dynamic_section.size == (uint64_t)(__dynamic_end - _DYNAMIC),
           "dynamic_section %x is not the kernel's own", record->dynamic_section.start);
    expect(image->header->entry == (uint64_t)_start, "entry %x, not %x", image->header->entry,
           (uint64_t)_start);
    /* Set even when single checks above have failed: the record is readable, which is all the
       overlap test needs. */
    sKernel = image;
    check_end("%s, text %x size %x, data %x size %x, entry %x, %u symbols", name,
              record->text_region.start, record->text_region.size, record->data_region.start,
              record->data_region.size, image->header->entry, symbols);
}

/* Ends are exclusive, so regions that only touch do not overlap. */
static int regions_overlap(const struct elf_region* a, const struct elf_region* b)
{
    return a->start < b->start + b->size && b->start < a->start + a->size;
}

/* Runs after check_image has applied the relocations, so the addresses in the marker can be
   compared with those of the loaded image. */
static void check_module(const struct loaded_image* image, const char* name)
{
    const struct preloaded_elf64_image* record = image->record;
    expect(record->inode != 0, "%s: no inode", name);
    if (sKernel != 0) {
        const struct preloaded_elf64_image* kernel = sKernel->record;
        /* Both regions of the module against both of the kernel, four pairs in all. */
        expect(!regions_overlap(&record->text_region, &kernel->text_region) &&
                   !regions_overlap(&record->text_region, &kernel->data_region) &&
                   !regions_overlap(&record->data_region, &kernel->text_region) &&
                   !regions_overlap(&record->data_region, &kernel->data_region),
               "%s overlaps the kernel", name);
    }
    /* The marker is read through its struct, so all of it must be mapped first. */
    if (!expect(mapped(record->data_region.start, sizeof(struct module_marker)),
                "%s: data region not mapped", name))
        return;
    const struct module_marker* marker = (const struct module_marker*)record->data_region.start;
    /* Both comparisons take in the terminating zero, so a name that is only a prefix does not
       pass. */
    expect(memcmp(marker->magic, MODULE_MAGIC, sizeof(MODULE_MAGIC)) == 0 &&
               memcmp(marker->name, name, strnlen(name, NAME_LIMIT) + 1) == 0,
           "%s: its data region does not begin with its marker", name);
    /* The marker must hold its own address in memory and the module's moved entry, which ties the
       relocated data to this record. */
    expect(marker->self == (uint64_t)marker && marker->entry == image->header->entry,
           "%s: marker at %x says %x, entry %x", name, (uint64_t)marker, marker->self,
           marker->entry);
}

/* Follows the list from record to record, checks each image in full, and at the end asks that
   every expected module was seen exactly once. */
void check_modules(const struct kernel_args* args)
{
    check_begin("preloaded_images");
    unsigned found[MODULE_COUNT] = {0};
    uint64_t inodes[MAX_MODULES];
    unsigned count = 0;
    uint64_t next = args->preloaded_images;
    /* The limit guards the inodes array and also ends a list that runs in a circle. Exactly 16
       modules pass, because next is tested for zero before the count. */
    while (next != 0 &&
           expect(count < MAX_MODULES, "more than %u modules", (uint64_t)MAX_MODULES)) {
        if (!record_readable(args, next))
            break;
        /* A fresh struct for each module: the initializer zeroes the other members, so file is
           null unless check_layout sets it for this one. */
        struct loaded_image image = {.record = (const struct preloaded_elf64_image*)next};
        next = image.record->next;
        const char* name = image_name(args, image.record->name);
        if (name == 0)
            break;
        unsigned known = 0;
        /* Ends with known equal to MODULE_COUNT when no name matches, which the two tests below
           rely on. */
        while (known < MODULE_COUNT &&
               memcmp(name, kModuleNames[known], strnlen(kModuleNames[known], NAME_LIMIT) + 1))
            known++;
        expect(known < MODULE_COUNT, "unknown module %s", name);
        if (known < MODULE_COUNT)
            found[known]++;
        check_image(args, &image, "foreign_module_init", 0);
        /* A module whose headers could not be read has no usable image, and its marker is not
           looked at. */
        if (image.file != 0)
            check_module(&image, name);
        inodes[count] = image.record->inode;
        /* Compares with every earlier module, so the same file loaded twice is caught wherever it
           stands in the list. */
        for (unsigned i = 0; i < count; i++)
            expect(inodes[i] != inodes[count], "%s: inode %x twice", name, inodes[count]);
        count++;
    }
    /* A count of 0 is a module that was not handed over, and 2 or more is one listed repeatedly. */
    for (unsigned i = 0; i < MODULE_COUNT; i++)
        expect(found[i] == 1, "%s listed %u times", kModuleNames[i], (uint64_t)found[i]);
    check_end("%u modules, each with its regions, tables, relocations and symbols",
              (uint64_t)count);
}

// The kernel's and the modules' image records: against the ELF they came
// from where that is known, against their own dynamic sections always, and
// every relocation read back from the loaded bytes.
#include <string.h>

#include "checks/HandOff.h"

namespace test_kernel
{

namespace
{

// An image is small; a longer table is taken to be garbage.
constexpr uint64 kMaxRelocations = 1 << 20;
constexpr uint32 kMaxSymbols = 1 << 20;
// This and the next constant size the local arrays of check_modules, which tests both counts
// before it indexes.
constexpr uint32 kMaxModules = 256;
constexpr uint32 kMaxExpectedModules = 32;

// Compares distances instead of computing address + size, which could wrap for a garbage address.
// In a region 0x1000+0x1000, 8 bytes at 0x1ff8 fit, as 0xff8 <= 0xff8, while 8 bytes at 0x1ffc do
// not.
bool inside(const elf_region& region, uint64 address, uint64 size)
{
    return address >= region.start && size <= region.size &&
           address - region.start <= region.size - size;
}

// The range must fit in one region as a whole; one that runs from the text into the data region
// fails even when the two adjoin.
bool inside_image(const preloaded_elf64_image& image, uint64 address, uint64 size)
{
    return inside(image.text_region, address, size) || inside(image.data_region, address, size);
}

// Both regions must be non-empty, page-aligned and free of wrap-around. The later checks depend on
// this, since they measure addresses against these regions.
bool check_regions(const preloaded_elf64_image& image, Check& check)
{
    const elf_region* regions[] = {&image.text_region, &image.data_region};
    for (const elf_region* region : regions) {
        const char* what = region == &image.text_region ? "text" : "data";
        if (region->size == 0 || region->start % kPageSize != 0 || region->size % kPageSize != 0 ||
            region->start + region->size < region->start)
            return check.Fail("%s region %#llx+%#llx", what, (unsigned long long)region->start,
                              (unsigned long long)region->size);
    }
    // The rest of the file moves linked addresses by the text region's delta, even those that lie
    // in the data, so one delta has to hold for both.
    if (image.text_region.delta != image.data_region.delta)
        return check.Fail("text delta %lld, data delta %lld", (long long)image.text_region.delta,
                          (long long)image.data_region.delta);
    // Either region may come first in memory. Regions that touch are fine; equal starts count as
    // an overlap, because neither region is empty.
    const elf_region& low =
        image.text_region.start < image.data_region.start ? image.text_region : image.data_region;
    const elf_region& high = &low == &image.text_region ? image.data_region : image.text_region;
    if (low.start + low.size > high.start)
        return check.Fail("text and data regions overlap");
    return true;
}

// A field of an image record and the value it should have.
struct RecordField {
    const char* name;
    uint64 recorded;
    uint64 expected;
};

// Stops at the first difference. The source text joins the two values in the message, as in "rela
// 0, its dynamic section says 0x400".
bool fields_match(const RecordField* fields, size_t count, const char* source, Check& check)
{
    for (size_t i = 0; i < count; i++) {
        if (fields[i].recorded != fields[i].expected)
            return check.Fail("%s %#llx, %s %#llx", fields[i].name,
                              (unsigned long long)fields[i].recorded, source,
                              (unsigned long long)fields[i].expected);
    }
    return true;
}

// What the dynamic section says: symtab, rela, rel and jmprel as loaded addresses, the sz members
// as lengths in bytes, and pltrel as the tag naming the PLT relocations' format. Zero stands for a
// tag that did not occur.
struct DynamicTables {
    uint64 symtab, rela, relasz, rel, relsz, jmprel, pltrelsz, pltrel;
};

// Collects the tags the later checks need and succeeds only on reaching DT_NULL. It needs regions
// that passed check_regions, for both the bounds test and the delta. Other tags are skipped, and
// of a repeated tag the last one counts.
bool read_dynamic_section(const HandOff& handOff, const preloaded_elf64_image& image,
                          DynamicTables* tables, Check& check)
{
    uint64 start = image.dynamic_section.start;
    uint64 size = image.dynamic_section.size;
    if (size < sizeof(Elf64_Dyn) || size % sizeof(Elf64_Dyn) != 0 ||
        !inside_image(image, start, size))
        return check.Fail("dynamic section %#llx+%#llx outside the image",
                          (unsigned long long)start, (unsigned long long)size);
    *tables = {};
    for (uint64 offset = 0; offset < size; offset += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        if (!handOff.Read(start + offset, &entry))
            return check.Fail("dynamic section at %#llx cannot be read",
                              (unsigned long long)(start + offset));
        if (entry.d_tag == DT_NULL)
            return true;
        // Address tags hold linked addresses: 0x400 with a delta of 0x10000 is found at 0x10400.
        // The sum is formed for every tag, but lengths and the PLT type are taken from d_val
        // unchanged.
        uint64 address = entry.d_val + image.text_region.delta;
        switch (entry.d_tag) {
        case DT_SYMTAB:
            tables->symtab = address;
            break;
        case DT_RELA:
            tables->rela = address;
            break;
        case DT_RELASZ:
            tables->relasz = entry.d_val;
            break;
        case DT_REL:
            tables->rel = address;
            break;
        case DT_RELSZ:
            tables->relsz = entry.d_val;
            break;
        case DT_JMPREL:
            tables->jmprel = address;
            break;
        case DT_PLTRELSZ:
            tables->pltrelsz = entry.d_val;
            break;
        case DT_PLTREL:
            tables->pltrel = entry.d_val;
            break;
        }
    }
    return check.Fail("dynamic section without DT_NULL");
}

// For a relocated image the record must repeat its dynamic section exactly. A tag that is absent
// reads as 0 in the tables, so the record's field has to be 0 as well.
bool check_dynamic_fields(const preloaded_elf64_image& image, const DynamicTables& tables,
                          Check& check)
{
    const RecordField fields[] = {
        {"symbols", image.symbols.Get(), tables.symtab},
        {"rela", image.rela.Get(), tables.rela},
        {"rela_length", image.rela_length, tables.relasz},
        {"rel", image.rel.Get(), tables.rel},
        {"rel_length", image.rel_length, tables.relsz},
        {"plt_relocations", image.plt_relocations.Get(), tables.jmprel},
        {"plt_relocations_length", image.plt_relocations_length, tables.pltrelsz},
        {"plt_relocation_type", image.plt_relocation_type, tables.pltrel},
    };
    if (!fields_match(fields, sizeof(fields) / sizeof(fields[0]), "its dynamic section says",
                      check))
        return false;
    // symbol_value indexes this table without testing it for null.
    if (image.symbols.Get() == 0)
        return check.Fail("no dynamic symbol table");
    return true;
}

// S of the relocation formulas.
bool symbol_value(const HandOff& handOff, const preloaded_elf64_image& image, uint32 index,
                  uint64* value, Check& check)
{
    // Index 0 is ELF's reserved null symbol, used by relocations that need none, such as the
    // RELATIVE ones. It counts as 0 and the table is not read.
    if (index == 0) {
        *value = 0;
        return true;
    }
    Elf64_Sym symbol;
    if (!handOff.Read(image.symbols.Get() + (uint64)index * sizeof(Elf64_Sym), &symbol))
        return check.Fail("symbol %u cannot be read", index);
    // The symbol must be defined in this image; no other image is searched. An absolute symbol
    // keeps its value, others move with the image: 0x2000 with a delta of 0x10000 gives 0x12000.
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_COMMON)
        return check.Fail("relocation against symbol %u in section %#x", index, symbol.st_shndx);
    *value =
        symbol.st_shndx == SHN_ABS ? symbol.st_value : symbol.st_value + image.text_region.delta;
    return true;
}

// Computes anew what each relocation should have stored and compares it with the loaded bytes.
// Bits in types and the count are added to what the caller passes in, so several tables can share
// them. An absent table with length 0 passes without a read.
bool check_relocation_table(const HandOff& handOff, const preloaded_elf64_image& image,
                            uint64 table, uint64 length, uint32* types, uint64* count, Check& check)
{
    uint64 entries = length / sizeof(Elf64_Rela);
    if (entries > kMaxRelocations)
        return check.Fail("%llu relocations", (unsigned long long)entries);
    for (uint64 i = 0; i < entries; i++) {
        Elf64_Rela rela;
        if (!handOff.Read(table + i * sizeof(Elf64_Rela), &rela))
            return check.Fail("relocation %llu at %#llx cannot be read", (unsigned long long)i,
                              (unsigned long long)table);
        uint32 type = ELF64_R_TYPE(rela.r_info);
        // Nothing was stored, so there is nothing to compare. The type is marked as seen but does
        // not add to the count.
        if (type == R_X86_64_NONE) {
            *types |= 1u << type;
            continue;
        }
        uint64 s;
        if (!symbol_value(handOff, image, ELF64_R_SYM(rela.r_info), &s, check))
            return false;
        // The place the relocation patched, at its loaded address.
        uint64 place = rela.r_offset + image.text_region.delta;
        uint64 expected;
        uint32 size = 8;
        switch (type) {
        case R_X86_64_64:
        case R_X86_64_GLOB_DAT:
        case R_X86_64_JUMP_SLOT:
            expected = s + rela.r_addend;
            break;
        case R_X86_64_PC32:
            // Only 32 bits are stored, so the expected value is cut to match. With s 0x2000,
            // addend -4 and place 0x3000 the difference is -0x1004, which is held as 0xffffeffc.
            expected = (uint32)(s + rela.r_addend - place);
            size = 4;
            break;
        case R_X86_64_RELATIVE:
            expected = image.text_region.delta + rela.r_addend;
            break;
        // Refusing other types also keeps the shift below in range: the highest accepted type is
        // R_X86_64_RELATIVE, 8, which sets bit 0x100.
        default:
            return check.Fail("relocation type %u", type);
        }
        if (!inside_image(image, place, size))
            return check.Fail("relocation of type %u at %#llx outside the image", type,
                              (unsigned long long)place);
        // Cleared first because a PC32 read fills only the low 4 bytes; the upper half must be 0
        // for the comparison with the 32-bit expected value.
        uint64 value = 0;
        if (!handOff.memory.Read(place, &value, size))
            return check.Fail("relocated bytes at %#llx cannot be read", (unsigned long long)place);
        if (value != expected)
            return check.Fail("type %u at %#llx holds %#llx, not %#llx", type,
                              (unsigned long long)place, (unsigned long long)value,
                              (unsigned long long)expected);
        *types |= 1u << type;
        (*count)++;
    }
    return true;
}

// Both tables are parsed as Elf64_Rela, so REL entries and a PLT table of another type are refused
// beforehand. Addresses and lengths come from the record, which check_dynamic_fields has by then
// matched with the dynamic section.
bool check_relocations(const HandOff& handOff, const preloaded_elf64_image& image, uint32* types,
                       uint64* count, Check& check)
{
    if (image.rel.Get() != 0)
        return check.Fail("REL relocations on x86-64");
    if (image.plt_relocations.Get() != 0 && image.plt_relocation_type != DT_RELA)
        return check.Fail("PLT relocations of type %llu",
                          (unsigned long long)image.plt_relocation_type);
    return check_relocation_table(handOff, image, image.rela.Get(), image.rela_length, types, count,
                                  check) &&
           check_relocation_table(handOff, image, image.plt_relocations.Get(),
                                  image.plt_relocations_length, types, count, check);
}

// A string that cannot be read counts as different and reports nothing itself, leaving the message
// to the caller.
bool strings_equal(const HandOff& handOff, uint64 address, const char* expected)
{
    char name[256];
    return handOff.ReadString(address, name, sizeof(name)) && strcmp(name, expected) == 0;
}

// The loaded symbol and string tables, when there are any.
bool check_debug_symbols(const HandOff& handOff, const preloaded_elf64_image& image,
                         const ImageFacts* facts, Check& check)
{
    uint64 symbols = image.debug_symbols.Get();
    uint64 strings = image.debug_string_table.Get();
    uint32 count = image.debug_symbol_count;
    uint32 stringsSize = image.debug_string_table_size;
    // An image without symbols is fine as long as it claims none. The check then ends here, so an
    // entry symbol named by the facts is not looked for.
    if (symbols == 0)
        return count == 0 || check.Fail("%u symbols without a table", count);
    if (count == 0 || count > kMaxSymbols || strings == 0 || stringsSize == 0)
        return check.Fail("symbol table with %u symbols and strings %#llx+%u", count,
                          (unsigned long long)strings, stringsSize);
    // With a NUL in the last byte, a name that starts anywhere below stringsSize also ends inside
    // the table. That makes the test of st_name in the loop sufficient.
    char last;
    if (!handOff.Read(strings + stringsSize - 1, &last) || last != '\0')
        return check.Fail("string table not readable or not terminated");
    // Starts out true when there is no entry symbol to find. The facts are therefore dereferenced
    // below only when they exist and name one.
    bool entryFound = facts == nullptr || facts->entrySymbol == nullptr;
    for (uint32 i = 0; i < count; i++) {
        Elf64_Sym symbol;
        if (!handOff.Read(symbols + (uint64)i * sizeof(symbol), &symbol))
            return check.Fail("symbol %u of %u cannot be read", i, count);
        if (symbol.st_name >= stringsSize)
            return check.Fail("symbol %u names string %u of %u", i, symbol.st_name, stringsSize);
        // These symbol values stay as linked, so they are compared with the entry without the
        // delta, unlike e_entry in check_against_facts.
        if (!entryFound && symbol.st_value == facts->entry &&
            strings_equal(handOff, strings + symbol.st_name, facts->entrySymbol))
            entryFound = true;
    }
    return entryFound || check.Fail("no symbol %s at the entry", facts->entrySymbol);
}

// The facts hold linked addresses, which the record's own delta moves to where the image was
// loaded; no particular load address is demanded. Regions cover whole pages: with 4 KiB pages,
// text at 0x1234 of 0x2000 bytes must give a start of 0x1000 + delta and a size of 0x3000, as
// 0x234 + 0x2000 is rounded up.
bool check_against_facts(const HandOff& handOff, const preloaded_elf64_image& image,
                         const ImageFacts& facts, Check& check)
{
    int64 delta = image.text_region.delta;
    const RecordField fields[] = {
        {"text start", image.text_region.start, ROUND_DOWN(facts.textAddress, kPageSize) + delta},
        {"text size", image.text_region.size,
         ROUND_UP(facts.textAddress % kPageSize + facts.textSize, kPageSize)},
        {"data start", image.data_region.start, ROUND_DOWN(facts.dataAddress, kPageSize) + delta},
        {"data size", image.data_region.size,
         ROUND_UP(facts.dataAddress % kPageSize + facts.dataSize, kPageSize)},
        {"entry", image.elf_header.e_entry, facts.entry + delta},
        {"dynamic section", image.dynamic_section.start, facts.dynamicAddress + delta},
        {"dynamic section size", image.dynamic_section.size, facts.dynamicSize},
    };
    if (!fields_match(fields, sizeof(fields) / sizeof(fields[0]), "linked as", check))
        return false;
    // Compares at most 64 bytes, or fewer when the facts hold fewer, so textBytes is not read past
    // its end. They are read at the exact text address, not at the start of the page-aligned
    // region.
    uint8 bytes[64];
    uint32 size = facts.textBytesSize < sizeof(bytes) ? facts.textBytesSize : sizeof(bytes);
    uint64 text = facts.textAddress + delta;
    if (!handOff.memory.Read(text, bytes, size) || memcmp(bytes, facts.textBytes, size) != 0)
        return check.Fail("the text at %#llx is not the image's code", (unsigned long long)text);
    return true;
}

// The tables the dynamic section names lie in the image, whether or not the
// loader relocated it.
bool check_dynamic_tables(const preloaded_elf64_image& image, const DynamicTables& tables,
                          Check& check)
{
    // The tables carry no length for the symbol table, so only its first entry can be tested. The
    // symbol table is required, while an absent relocation table is passed over.
    if (tables.symtab == 0 || !inside_image(image, tables.symtab, sizeof(Elf64_Sym)))
        return check.Fail("dynamic symbol table %#llx outside the image",
                          (unsigned long long)tables.symtab);
    if (tables.rela != 0 && !inside_image(image, tables.rela, tables.relasz))
        return check.Fail("relocation table %#llx+%#llx outside the image",
                          (unsigned long long)tables.rela, (unsigned long long)tables.relasz);
    if (tables.jmprel != 0 && !inside_image(image, tables.jmprel, tables.pltrelsz))
        return check.Fail("PLT relocation table %#llx+%#llx outside the image",
                          (unsigned long long)tables.jmprel, (unsigned long long)tables.pltrelsz);
    return true;
}

// What no loader sets stays clear: the regions' ids and the bytes after the
// inode; an image not relocated has no relocation fields at all.
bool check_unset_fields(const preloaded_elf64_image& image, bool relocated, Check& check)
{
    if (image.text_region.id != 0 || image.data_region.id != 0)
        return check.Fail("region ids %d and %d", image.text_region.id, image.data_region.id);
    for (uint8 byte : image.reserved_39) {
        if (byte != 0)
            return check.Fail("a byte after the inode is %#x", byte);
    }
    // A relocated image has these fields compared with its dynamic section in check_dynamic_fields
    // instead.
    if (relocated)
        return true;
    // The symbols field is missing from this list because check_image takes a non-zero one as the
    // sign that an image was relocated.
    const RecordField fields[] = {
        {"rel", image.rel.Get(), 0},
        {"rel_length", image.rel_length, 0},
        {"rela", image.rela.Get(), 0},
        {"rela_length", image.rela_length, 0},
        {"plt_relocations", image.plt_relocations.Get(), 0},
        {"plt_relocations_length", image.plt_relocations_length, 0},
        {"plt_relocation_type", image.plt_relocation_type, 0},
    };
    return fields_match(fields, sizeof(fields) / sizeof(fields[0]), "not relocated, so", check);
}

// Everything about one record; the name is checked by the caller. The kernel
// must have been relocated; modules are relocated by the kernel, so their
// relocation fields stay clear unless a loader relocated them after all.
bool check_image(const HandOff& handOff, uint64 address, const ImageFacts* facts,
                 preloaded_elf64_image* image, uint32* types, uint64* relocations, Check& check)
{
    if (!handOff.Read(address, image))
        return check.Fail("image record at %#llx cannot be read", (unsigned long long)address);
    const uint8* ident = image->elf_header.e_ident;
    // The record's own class and the class in the ELF header must both say 64-bit; the record is
    // read as an ELF64 one in either case.
    if (image->elf_class != ELFCLASS64 || ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' ||
        ident[3] != 'F' || ident[EI_CLASS] != ELFCLASS64)
        return check.Fail("record at %#llx is not an ELF64 image", (unsigned long long)address);
    // Regions come first: the entry, the dynamic section and the relocations are all measured
    // against their bounds and delta.
    if (!check_regions(*image, check))
        return false;
    if (!inside(image->text_region, image->elf_header.e_entry, 1))
        return check.Fail("entry %#llx outside the text region",
                          (unsigned long long)image->elf_header.e_entry);
    DynamicTables tables;
    if (!read_dynamic_section(handOff, *image, &tables, check) ||
        !check_dynamic_tables(*image, tables, check) ||
        !check_debug_symbols(handOff, *image, facts, check))
        return false;
    if (facts != nullptr && !check_against_facts(handOff, *image, *facts, check))
        return false;
    // Only the kernel comes with facts, so it always counts as relocated. If its record had no
    // symbols address, it would fail in check_dynamic_fields rather than pass as an image left
    // alone.
    bool relocated = facts != nullptr || image->symbols.Get() != 0;
    if (!check_unset_fields(*image, relocated, check))
        return false;
    if (!relocated)
        return true;
    // The order matters: check_relocations follows the addresses in the record, and these are
    // known to lie in the image only once they equal the tables checked above.
    return check_dynamic_fields(*image, tables, check) &&
           check_relocations(handOff, *image, types, relocations, check);
}

} // namespace

// Checks the record against the kernel's facts, then its name, then whether the expected kinds of
// relocation really occurred. The first failure ends the check.
void check_kernel_image(const HandOff& handOff, Check& check)
{
    const ImageFacts& facts = handOff.expected.kernel;
    uint64 address = handOff.args.kernel_image.Get();
    if (address == 0) {
        check.Fail("no kernel image");
        return;
    }
    preloaded_elf64_image image;
    uint32 types = 0;
    uint64 relocations = 0;
    if (!check_image(handOff, address, &facts, &image, &types, &relocations, check))
        return;
    if (!strings_equal(handOff, image.name.Get(), facts.name)) {
        check.Fail("not named %s", facts.name);
        return;
    }
    // All expected bits must be present, and further ones do no harm: expected 0x142 with 0x1c2
    // found passes, as the common bits are 0x142. Without this, a kernel that lacked a kind of
    // relocation would pass with that kind untested.
    if ((types & facts.relocationTypes) != facts.relocationTypes) {
        check.Fail("relocation types %#x of %#x found", types, facts.relocationTypes);
        return;
    }
    check.Note("at %#llx, %llu relocations, %u symbols",
               (unsigned long long)image.text_region.start, (unsigned long long)relocations,
               image.debug_symbol_count);
}

void check_modules(const HandOff& handOff, Check& check)
{
    const HandOffExpectations& expected = handOff.expected;
    if (expected.moduleNameCount > kMaxExpectedModules) {
        check.Fail("%u expected modules", expected.moduleNameCount);
        return;
    }
    uint32 found[kMaxExpectedModules] = {};
    // Of the modules before: a file loaded twice has one inode and one name.
    // (Files of two volumes may share an inode number, and a name too; the
    // kernel cannot tell their volumes apart.)
    uint64 inodes[kMaxModules];
    uint64 names[kMaxModules];
    uint32 count = 0;
    uint64 relocations = 0;
    for (uint64 address = handOff.args.preloaded_images.Get(); address != 0; count++) {
        if (count == kMaxModules) {
            check.Fail("more than %u modules", kMaxModules);
            return;
        }
        preloaded_elf64_image image;
        uint32 types = 0;
        if (!check_image(handOff, address, nullptr, &image, &types, &relocations, check))
            return;
        char name[256];
        if (!handOff.ReadString(image.name.Get(), name, sizeof(name)) || name[0] == '\0') {
            check.Fail("module %u has no readable name", count);
            return;
        }
        if (image.inode == 0) {
            check.Fail("%s has no inode", name);
            return;
        }
        for (uint32 i = 0; i < count; i++) {
            char other[256];
            if (inodes[i] == image.inode && handOff.ReadString(names[i], other, sizeof(other)) &&
                strcmp(other, name) == 0) {
                check.Fail("%s: inode %llu listed twice", name, (unsigned long long)image.inode);
                return;
            }
        }
        inodes[count] = image.inode;
        names[count] = image.name.Get();
        for (uint32 i = 0; i < expected.moduleNameCount; i++) {
            if (strcmp(name, expected.moduleNames[i]) == 0)
                found[i]++;
        }
        address = image.next.Get();
    }
    for (uint32 i = 0; i < expected.moduleNameCount; i++) {
        if (found[i] != 1) {
            check.Fail("%s loaded %u times", expected.moduleNames[i], found[i]);
            return;
        }
    }
    check.Note("%u modules, %llu relocations applied", count, (unsigned long long)relocations);
}

} // namespace test_kernel

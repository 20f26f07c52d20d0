// The relocations of x86-64 images and the symbols they name.
#include <string.h>

#include "loader/ElfImageBlock.h"
#include "loader/debug.h"
#include "loader/elf.h"

namespace
{

// The value of a relocation and how many of its bytes are stored.
struct RelocationValue {
    // Kept at full width even for 4-byte relocations; it is narrowed only when stored.
    uint64 value;
    size_t width;
};

// Copies bytes because the target may have any alignment. The range is not checked here, so
// callers must do that first.
void set_relocation(uint64 kernelAddress, const void* value, size_t width)
{
    memcpy(elf_loader_address(kernelAddress), value, width);
}

} // namespace

status_t boot_arch_elf_relocate_rel(preloaded_elf64_image* image, Elf64_Rel* rel, int relLength)
{
    dprintf("arch_elf_relocate_rel: not supported on x86_64\n");
    return STATUS_ERROR;
}

// For each entry, S is the symbol's address, A the addend and P the place to change. The value is
// computed, the target checked and the result stored at once, so entries before a failing one stay
// applied.
status_t boot_arch_elf_relocate_rela(preloaded_elf64_image* image, Elf64_Rela* rel, int relLength)
{
    ElfImageBlock block(image);
    int64 delta = image->text_region.delta;
    Elf64_Sym* symbols = image->symbols;

    // The length is in bytes, and a partial entry at the end is ignored: 50 bytes give 2 entries
    // of 24.
    for (int i = 0; i < relLength / (int)sizeof(Elf64_Rela); i++) {
        uint32 symbolIndex = ELF64_R_SYM(rel[i].r_info);
        uint32 type = ELF64_R_TYPE(rel[i].r_info);

        uint64 S = 0;
        // Index 0 means that no symbol is named. S then stays 0, and the null symbol is not looked
        // up, which would fail as undefined.
        if (symbolIndex != 0) {
            Elf64_Sym* symbol = (Elf64_Sym*)((addr_t)symbols + symbolIndex * sizeof(Elf64_Sym));
            if (!block.ContainsLoaderAddress(symbol, sizeof(Elf64_Sym))) {
                dprintf("elf: symbol %u lies outside the image\n", (unsigned)symbolIndex);
                return STATUS_BAD_DATA;
            }
            status_t status = boot_elf_resolve_symbol(image, symbol, &S);
            if (status != STATUS_OK)
                return status;
        }
        // The place's kernel address, not its loader address, so that a displacement is right when
        // the kernel runs the code.
        uint64 P = delta + rel[i].r_offset;
        // A negative addend wraps to a large unsigned number, and the sums wrap back: with -4, S +
        // A is S - 4.
        uint64 A = rel[i].r_addend;

        RelocationValue relocation;
        switch (type) {
        case R_X86_64_NONE:
            // Goes on to the next entry, past the target check and the store, as no value has been
            // set.
            continue;
        case R_X86_64_64:
        case R_X86_64_GLOB_DAT:
        case R_X86_64_JUMP_SLOT:
            relocation = {S + A, sizeof(uint64)};
            break;
        case R_X86_64_PC32: {
            // A displacement that does not fit would point somewhere else.
            int64 displacement = (int64)(S + A - P);
            // With S 0x5000, A -4 and P 0x2000 the displacement is 0x2ffc and fits. 0x80000000
            // would turn negative as an int32 and is refused.
            if (displacement != (int32)displacement) {
                dprintf("elf: relocation at %#lx cannot reach its target\n", (unsigned long)P);
                return STATUS_BAD_DATA;
            }
            relocation = {S + A - P, sizeof(uint32)};
            break;
        }
        case R_X86_64_RELATIVE:
            relocation = {delta + A, sizeof(uint64)};
            break;
        default:
            dprintf("arch_elf_relocate_rela: unhandled relocation type %d\n", (int)type);
            return STATUS_BAD_DATA;
        }

        // Checked with the real width, so a 4-byte field in the last 4 bytes of the image is still
        // accepted.
        if (!block.Contains(P, relocation.width)) {
            dprintf("elf: relocation target %#lx lies outside the image\n", (unsigned long)P);
            return STATUS_BAD_DATA;
        }
        if (relocation.width == sizeof(uint64)) {
            boot_elf64_set_relocation(P, relocation.value);
        } else {
            uint32 value = (uint32)relocation.value;
            set_relocation(P, &value, sizeof(value));
        }
    }
    return STATUS_OK;
}

status_t boot_elf_resolve_symbol(preloaded_elf64_image* image, Elf64_Sym* symbol,
                                 uint64* _symbolAddress)
{
    switch (symbol->st_shndx) {
    case SHN_ABS:
        *_symbolAddress = symbol->st_value;
        return STATUS_OK;
    case SHN_COMMON:
        // A common symbol has no storage assigned, and its st_value is an alignment, not an
        // address.
        return STATUS_ERROR;
    case SHN_UNDEF:
        // Images are not linked against each other here.
        return STATUS_SYMBOL_NOT_FOUND;
    default:
        *_symbolAddress = image->text_region.delta + symbol->st_value;
        return STATUS_OK;
    }
}

// Writes without a range check; the relocation loop calls it only after the block has confirmed
// the target.
void boot_elf64_set_relocation(uint64 kernelAddress, uint64 value)
{
    set_relocation(kernelAddress, &value, sizeof(value));
}

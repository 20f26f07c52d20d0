#include "platform/efi/relocate.h"

namespace
{

// A relocation table as the dynamic section describes it; offsets are from
// the load address.
struct Table {
    uint64 offset = 0;
    uint64 size = 0;
    uint64 entrySize = 0;
    bool hasOffset = false;
    bool hasEntrySize = false;

    bool Present() const { return hasOffset || hasEntrySize; }
    bool Whole() const { return hasOffset && hasEntrySize; }

    // Takes the dynamic entry if it has one of the table's three tags.
    void Take(const elf64_dyn& entry, int64 offsetTag, int64 sizeTag, int64 entrySizeTag)
    {
        if (entry.d_tag == offsetTag) {
            offset = entry.d_val;
            hasOffset = true;
        } else if (entry.d_tag == sizeTag) {
            size = entry.d_val;
        } else if (entry.d_tag == entrySizeTag) {
            entrySize = entry.d_val;
            hasEntrySize = true;
        }
    }
};

void apply_rela(addr_t loadAddress, const Table& table)
{
    for (uint64 offset = 0; offset < table.size && table.size - offset >= table.entrySize;
         offset += table.entrySize) {
        const elf64_rela* relocation = (const elf64_rela*)(loadAddress + table.offset + offset);
        if ((uint32)relocation->r_info == R_X86_64_RELATIVE)
            *(uint64*)(loadAddress + relocation->r_offset) += loadAddress;
    }
}

// A packed table's first entry must be an offset: a bitmap there has no
// word to follow.
bool starts_with_bitmap(addr_t loadAddress, const Table& table)
{
    return table.size >= sizeof(uint64) && (*(const uint64*)(loadAddress + table.offset) & 1);
}

// An even entry is the offset of a word to relocate; an odd one is a bitmap
// of the 63 words that follow the last word it or an earlier one covered,
// bit i + 1 for the word i.
void apply_relr(addr_t loadAddress, const Table& table)
{
    uint64* next = nullptr;
    for (uint64 offset = 0; table.size - offset >= sizeof(uint64); offset += sizeof(uint64)) {
        uint64 entry = *(const uint64*)(loadAddress + table.offset + offset);
        if ((entry & 1) == 0) {
            next = (uint64*)(loadAddress + entry);
            *next++ += loadAddress;
            continue;
        }
        for (uint64* word = next; (entry >>= 1) != 0; word++) {
            if (entry & 1)
                *word += loadAddress;
        }
        next += 63;
    }
}

} // namespace

extern "C" EFIAPI efi_status efi_relocate(addr_t loadAddress, const elf64_dyn* dynamic)
{
    Table rela;
    Table relr;
    for (; dynamic->d_tag != DT_NULL; dynamic++) {
        rela.Take(*dynamic, DT_RELA, DT_RELASZ, DT_RELAENT);
        relr.Take(*dynamic, DT_RELR, DT_RELRSZ, DT_RELRENT);
    }

    // An entry size below one record would never get through the table; the
    // packed table's entries are words.
    if ((rela.Present() && (!rela.Whole() || rela.entrySize < sizeof(elf64_rela))) ||
        (relr.Present() && (!relr.Whole() || relr.entrySize != sizeof(uint64) ||
                            starts_with_bitmap(loadAddress, relr))))
        return EFI_LOAD_ERROR;
    if (rela.Present())
        apply_rela(loadAddress, rela);
    if (relr.Present())
        apply_relr(loadAddress, relr);
    return EFI_SUCCESS;
}

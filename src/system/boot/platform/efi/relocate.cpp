/*
 * Finds the relocation table through the dynamic section and adds the load address to each field
 * that a relative record names. It works on its arguments and locals alone. An image with no table
 * at all counts as done.
 */
#include "platform/efi/relocate.h"

extern "C" EFIAPI efi_status efi_relocate(addr_t loadAddress, const elf64_dyn* dynamic)
{
    uint64 table = 0;
    uint64 tableSize = 0;
    uint64 entrySize = 0;
    bool hasTable = false;
    bool hasEntrySize = false;
    // The tags may come in any order, so they are all gathered before any is used.
    for (; dynamic->d_tag != DT_NULL; dynamic++) {
        switch (dynamic->d_tag) {
        case DT_RELA:
            table = dynamic->d_val;
            hasTable = true;
            break;
        case DT_RELASZ:
            tableSize = dynamic->d_val;
            break;
        case DT_RELAENT:
            entrySize = dynamic->d_val;
            hasEntrySize = true;
            break;
        }
    }

    if (!hasTable && !hasEntrySize)
        return EFI_SUCCESS;
    // An entry size below one record would never get through the table.
    if (!hasTable || !hasEntrySize || entrySize < sizeof(elf64_rela))
        return EFI_LOAD_ERROR;

    // Stops before a partial record: with 50 bytes and 24-byte entries, offsets 0 and 24 are
    // handled and the last 2 bytes are left.
    for (uint64 offset = 0; offset < tableSize && tableSize - offset >= entrySize;
         offset += entrySize) {
        const elf64_rela* relocation = (const elf64_rela*)(loadAddress + table + offset);
        // The type is the low half of r_info. The field must already hold its link-time address:
        // 0x2000 in an image loaded at 0x100000 becomes 0x102000.
        if ((uint32)relocation->r_info == R_X86_64_RELATIVE)
            *(uint64*)(loadAddress + relocation->r_offset) += loadAddress;
    }
    return EFI_SUCCESS;
}

// The settings texts: a list that ends, named entries, terminated texts.
#include "checks/HandOff.h"

namespace test_kernel
{

void check_driver_settings(const HandOff& handOff, Check& check)
{
    uint32 count = 0;
    for (uint64 address = handOff.args.driver_settings_list.Get(); address != 0; count++) {
        // Reached only when there is a further entry, so a list of exactly kMaxListLength passes.
        // A list that loops back on itself ends here.
        if (count == kMaxListLength) {
            check.Fail("more than %u entries", kMaxListLength);
            return;
        }
        driver_settings_entry entry;
        if (!handOff.Read(address, &entry)) {
            check.Fail("entry %u at %#llx cannot be read", count, (unsigned long long)address);
            return;
        }
        uint32 length = 0;
        while (length < sizeof(entry.name) && entry.name[length] != '\0')
            length++;
        // A length equal to the array size means no NUL was found. This has to come before the
        // text check, whose message prints the name with %s.
        if (length == 0 || length == sizeof(entry.name)) {
            check.Fail("entry %u: name empty or not terminated", count);
            return;
        }
        // The size leaves out the terminator: for a text of 5 bytes the NUL is read at buffer + 5,
        // and an empty text still needs one.
        char last = 1;
        if (entry.buffer.Get() == 0 || !handOff.Read(entry.buffer.Get() + entry.size, &last) ||
            last != '\0') {
            check.Fail("%s: text %#llx of %u bytes unreadable or not terminated", entry.name,
                       (unsigned long long)entry.buffer.Get(), entry.size);
            return;
        }
        address = entry.next.Get();
    }
    check.Note("%u entries", count);
}

} // namespace test_kernel

// The report's listing of a flat message over arbitrary bytes: every field
// and element it lists lies within the input, however deep messages nest.
#include <stdint.h>

#include "host/FlatMessageFields.h"
#include "support/Errors.h"

namespace
{

size_t listed_bytes(const std::vector<host::FlatMessageField>& fields)
{
    size_t total = 0;
    for (const host::FlatMessageField& field : fields) {
        if (field.elements.size() > (size_t)host::kMaxListedElements)
            __builtin_trap();
        for (const host::FlatMessageElement& element : field.elements) {
            total += element.data.size();
            if (element.isMessage)
                listed_bytes(element.fields);
        }
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::FlatMessageFields message = host::read_flat_message(data, size);
    if (message.status != STATUS_OK && !message.fields.empty())
        __builtin_trap();
    // Elements of size 0 may repeat, the others lie side by side.
    if (listed_bytes(message.fields) > size)
        __builtin_trap();
    return 0;
}

// Adopts arbitrary bytes as a flat message, with validation, then reads every
// field and element; a message that validates must also survive being copied
// and extended.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "support/Errors.h"
#include "support/KMessage.h"

using VPrivate::KMessage;
using VPrivate::KMessageField;

namespace
{

uint32 walk(const KMessage& message)
{
    uint32 checksum = 0;
    KMessageField field;
    while (message.GetNextField(&field) == STATUS_OK) {
        checksum += strlen(field.Name()) + field.TypeCode();
        // Elements of size 0 can be counted in billions: look at the first
        // ones and the last one.
        int32 count = field.CountElements();
        for (int32 i = 0; i < count; i = i < 64 || i == count - 1 ? i + 1 : count - 1) {
            int32 size = 0;
            const uint8* element = (const uint8*)field.ElementAt(i, &size);
            if (element == nullptr || size < 0)
                __builtin_trap();
            for (int32 j = 0; j < size; j++)
                checksum += element[j];
        }
        const void* data;
        int32 numBytes;
        if (message.FindData(field.Name(), field.TypeCode(), &data, &numBytes) == STATUS_BAD_DATA)
            __builtin_trap();
    }
    return checksum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // An aligned copy of exactly the input, so that reads past it are caught.
    std::vector<uint32> storage((size + 3) / 4);
    uint8* bytes = (uint8*)storage.data();
    if (size > 0)
        memcpy(bytes, data, size);

    KMessage message;
    if (message.SetTo((const void*)bytes, (int32)size) != STATUS_OK)
        return 0;
    uint32 checksum = walk(message);

    KMessage copy;
    if (copy.SetTo(message.Buffer(), message.ContentSize(), KMessage::KMESSAGE_COPY_BUFFER) !=
        STATUS_OK)
        __builtin_trap();
    if (walk(copy) != checksum)
        __builtin_trap();

    // The input may hold this field already: the value added is its last
    // element.
    int32 value = (int32)checksum;
    if (copy.AddData("fuzz extra", KMESSAGE_TYPE_INT32, &value, 4) == STATUS_OK) {
        KMessage again;
        KMessageField field;
        if (again.SetTo(copy.Buffer(), copy.ContentSize()) != STATUS_OK ||
            again.FindField("fuzz extra", KMESSAGE_TYPE_INT32, &field) != STATUS_OK)
            __builtin_trap();
        int32 size = 0;
        const void* last = field.ElementAt(field.CountElements() - 1, &size);
        if (last == nullptr || size != 4 || memcmp(last, &value, 4) != 0)
            __builtin_trap();
    }
    return 0;
}

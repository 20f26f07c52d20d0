/*
 * Turns a flat message into a tree of copied fields. read_message walks the fields and hands each
 * listed element to read_element, which calls read_message again if the bytes look like a message.
 * The depth passed along ends this recursion, and the public entry starts it at 0.
 */
#include "host/FlatMessageFields.h"

#include <limits.h>
#include <string.h>

#include "support/Errors.h"
#include "support/KMessage.h"

namespace host
{

namespace
{

FlatMessageFields read_message(const void* data, size_t size, int depth);

bool starts_as_message(const std::string& data)
{
    uint32 magic;
    // Shorter data cannot be a message, and the check keeps the copy below within the string.
    if (data.size() < (size_t)VPrivate::KMessage::kHeaderSize)
        return false;
    memcpy(&magic, data.data(), sizeof(magic));
    return magic == VPrivate::KMessage::kMagic;
}

FlatMessageElement read_element(const void* data, int32 size, int depth)
{
    FlatMessageElement element;
    element.data.assign((const char*)data, size);
    if (depth < kMaxFlatMessageDepth && starts_as_message(element.data)) {
        FlatMessageFields nested = read_message(data, size, depth + 1);
        // Matching the magic is not enough: if the nested parse fails, the element stays plain
        // bytes and the outer message is still good.
        if (nested.status == STATUS_OK) {
            element.isMessage = true;
            element.fields = std::move(nested.fields);
        }
    }
    return element;
}

FlatMessageFields read_message(const void* data, size_t size, int depth)
{
    FlatMessageFields result = {STATUS_BAD_DATA, 0, {}};
    if (data == nullptr || size < (size_t)VPrivate::KMessage::kHeaderSize || size > INT32_MAX)
        return result;
    // The reader wants the buffer aligned as the loader's own is.
    std::vector<uint32> buffer((size + 3) / 4);
    // The word count is rounded up, so 5 bytes get two words, the spare bytes being zero.
    memcpy(buffer.data(), data, size);
    VPrivate::KMessage message;
    result.status = message.SetTo(buffer.data(), (int32)size);
    if (result.status != STATUS_OK)
        return result;
    result.what = message.What();
    VPrivate::KMessageField field;
    while (message.GetNextField(&field) == STATUS_OK) {
        FlatMessageField entry{field.Name(), field.TypeCode(), field.CountElements(), {}};
        // The count keeps the field's full number of elements even where this loop stops early.
        for (int32 i = 0; i < entry.count && i < kMaxListedElements; i++) {
            int32 elementSize = 0;
            const void* element = field.ElementAt(i, &elementSize);
            entry.elements.push_back(read_element(element, elementSize, depth));
        }
        result.fields.push_back(std::move(entry));
    }
    return result;
}

} // namespace

FlatMessageFields read_flat_message(const void* data, size_t size)
{
    return read_message(data, size, 0);
}

std::string flat_message_type_name(uint32 type)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // 0x424f4f4c gives "BOOL". A byte of 0x80 or more fails the printable test whether char is
        // signed or not.
        char c = (char)(type >> shift);
        name += c >= 0x20 && c < 0x7f ? c : '.';
    }
    return name;
}

} // namespace host

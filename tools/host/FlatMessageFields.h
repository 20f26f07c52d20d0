// The fields of a flat message as a tree, read with the loader's own message
// reader: what the kernel finds in a message copied to it.
#ifndef HOST_FLAT_MESSAGE_FIELDS_H
#define HOST_FLAT_MESSAGE_FIELDS_H

#include <string>
#include <vector>

#include "support/SupportDefs.h"

namespace host
{

struct FlatMessageField;

struct FlatMessageElement {
    // The element's bytes as stored.
    std::string data;
    // An element that is itself a message that parses holds its fields.
    bool isMessage = false;
    std::vector<FlatMessageField> fields;
};

struct FlatMessageField {
    std::string name;
    uint32 type;
    // All elements of the field; `elements` holds the first
    // kMaxListedElements of them.
    int32 count;
    std::vector<FlatMessageElement> elements;
};

struct FlatMessageFields {
    // STATUS_OK, or why the message does not parse (no fields then).
    status_t status;
    uint32 what;
    std::vector<FlatMessageField> fields;
};

// Messages nested deeper than this are left as their bytes.
constexpr int kMaxFlatMessageDepth = 8;
// A valid field can count billions of elements of size 0.
constexpr int32 kMaxListedElements = 256;

FlatMessageFields read_flat_message(const void* data, size_t size);

// The type code's four characters, most significant byte first; a byte that
// is not printable shows as '.'.
std::string flat_message_type_name(uint32 type);

} // namespace host

#endif

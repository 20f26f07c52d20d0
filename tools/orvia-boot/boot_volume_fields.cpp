// The boot-volume message in the report, field by field, as the kernel reads
// it at the address in kernel_args.
#include "hand_off_report.h"

#include <string.h>

#include <vector>

#include "host/FlatMessageFields.h"
#include "support/Errors.h"
#include "support/KMessage.h"

namespace orvia_boot
{

using json = report_json;

namespace
{

// Far more than the loader's few fields; a larger size is not read.
constexpr uint32 kMaxMessageSize = 16 << 20;

// Declared ahead because describe_value() and describe_fields() call each other: an element can
// itself be a message, and so on down.
json describe_fields(const std::vector<host::FlatMessageField>& fields);

template <typename Type>
bool element_as(const host::FlatMessageElement& element, Type* value)
{
    // An element whose size differs from the type's leaves the value unset and gives false, so the
    // caller goes on to the byte dump instead of copying past the data.
    if (element.data.size() != sizeof(Type))
        return false;
    memcpy(value, element.data.data(), sizeof(Type));
    return true;
}

// Gives a typed value when both the type code and the data fit. What matches no case, such as an
// INT32 element of 3 bytes, ends as its size and hex bytes, so nothing is dropped from the report.
json describe_value(uint32 type, const host::FlatMessageElement& element)
{
    int32 int32Value;
    int64 int64Value;
    uint8 boolValue;
    if (element.isMessage)
        return {{"message", describe_fields(element.fields)}};
    if (type == KMESSAGE_TYPE_INT32 && element_as(element, &int32Value))
        return int32Value;
    if (type == KMESSAGE_TYPE_INT64 && element_as(element, &int64Value))
        return int64Value;
    // Read as a byte because a bool object may hold nothing but 0 or 1; a stored 2 is reported as
    // true.
    if (type == KMESSAGE_TYPE_BOOL && element_as(element, &boolValue))
        return boolValue != 0;
    // The final null is required before the data is treated as text. An earlier null ends the text
    // there, so the rest does not show.
    if (type == KMESSAGE_TYPE_STRING && !element.data.empty() && element.data.back() == '\0')
        return std::string(element.data.c_str());
    return {{"size", element.data.size()},
            {"hex", hex_bytes((const uint8*)element.data.data(), element.data.size(), " ")}};
}

json describe_fields(const std::vector<host::FlatMessageField>& fields)
{
    json result = json::array();
    for (const host::FlatMessageField& field : fields) {
        json values = json::array();
        for (const host::FlatMessageElement& element : field.elements)
            values.push_back(describe_value(field.type, element));
        json entry = {{"name", field.name},
                      {"type", host::flat_message_type_name(field.type)},
                      {"values", values}};
        // Added when the message claims more elements than were read, so the shortfall shows in
        // the report.
        if ((size_t)field.count > field.elements.size())
            entry["count"] = field.count;
        result.push_back(entry);
    }
    return result;
}

} // namespace

json describe_boot_volume_message(const test_kernel::HandOffMemory& memory, uint64 address,
                                  uint32 size)
{
    json result = {{"address", hex(address)}, {"size", size}};
    // The size comes from the record, so it is bounded before a buffer of that size is allocated.
    if (size > kMaxMessageSize) {
        result["error"] = "too large to read";
        return result;
    }
    std::vector<uint8> bytes(size);
    if (address == 0 || !memory.Read(address, bytes.data(), size)) {
        result["error"] = "not mapped for the kernel";
        return result;
    }
    host::FlatMessageFields message = host::read_flat_message(bytes.data(), size);
    if (message.status != STATUS_OK) {
        result["error"] = std::string("does not parse: ") + boot::strerror(message.status);
        return result;
    }
    result["what"] = hex(message.what);
    result["fields"] = describe_fields(message.fields);
    return result;
}

} // namespace orvia_boot

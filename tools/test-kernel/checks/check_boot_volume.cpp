// The boot-volume message: a flat message that a kernel can adopt, with the
// fields that tell it which disk and partition it came from.
#include <string.h>

#include "checks/HandOff.h"
#include "support/KMessage.h"

namespace test_kernel
{

namespace
{

constexpr uint32 kHeaderSize = 28;
constexpr uint32 kFieldHeaderSize = 20;
// The exact size demanded of the "disk identifier" field, which contains the disk size read
// further down.
constexpr uint32 kDiskIdentifierSize = 79;
// The kernel takes the message into a buffer of its own; this one is enough
// for what the loader writes.
constexpr uint32 kMaxMessageSize = 4096;

// A parsed field header. Only the first element is located, as the check uses no others.
struct Field {
    char name[64];
    uint32 type;
    int32 elementSize;
    int32 count;
    // The first element's offset in the message and its size.
    uint32 data;
    uint32 dataSize;
};

// Copies the bytes because a value in the message need not be aligned for a direct 32-bit load.
uint32 read32(const uint8* bytes)
{
    uint32 value;
    memcpy(&value, bytes, sizeof(value));
    return value;
}

// One field starting at offset, laid out exactly as the flat message format
// wants it; false (with the reason) when it is not. *next is where the
// following field starts.
bool parse_field(const uint8* message, uint32 size, uint32 offset, Field* field, uint32* next,
                 Check& check)
{
    if (size - offset < kFieldHeaderSize)
        return check.Fail("field at %u: %u bytes left", offset, size - offset);
    const uint8* header = message + offset;
    field->type = read32(header);
    field->elementSize = (int32)read32(header + 4);
    field->count = (int32)read32(header + 8);
    int32 fieldSize = (int32)read32(header + 12);
    int16 headerSize;
    memcpy(&headerSize, header + 16, sizeof(headerSize));
    if (field->type == KMESSAGE_TYPE_ANY || field->count < 0 ||
        fieldSize < (int32)kFieldHeaderSize || (uint32)fieldSize > size - offset ||
        headerSize < (int16)kFieldHeaderSize || headerSize > fieldSize)
        return check.Fail("field at %u: bad header", offset);
    uint32 nameSpace = headerSize - 18;
    uint32 length = 0;
    while (length < nameSpace && header[18 + length] != '\0')
        length++;
    if (length == 0 || length == nameSpace || length >= sizeof(field->name))
        return check.Fail("field at %u: bad name", offset);
    memcpy(field->name, header + 18, length + 1);
    if ((uint32)headerSize != ROUND_UP(length + kFieldHeaderSize, 4))
        return check.Fail("%s: header of %d bytes", field->name, headerSize);

    // The elements fill the field to its end: fixed sizes back to back from
    // the header's end, variable ones each a 32-bit size and its bytes,
    // 4-aligned.
    uint32 elements = fieldSize - headerSize;
    field->data = offset + headerSize;
    field->dataSize = 0;
    if (field->elementSize >= 0) {
        if ((uint64)field->elementSize * field->count != elements)
            return check.Fail("%s: %d elements of %d bytes in %u", field->name, field->count,
                              field->elementSize, elements);
        field->dataSize = field->elementSize;
    } else {
        if (field->elementSize != -1)
            return check.Fail("%s: element size %d", field->name, field->elementSize);
        uint32 at = 0;
        for (int32 i = 0; i < field->count; i++) {
            at = ROUND_UP(at, 4);
            if (elements < 4 || at > elements - 4)
                return check.Fail("%s: element %d past the field", field->name, i);
            uint32 elementSize = read32(message + field->data + at);
            if (elementSize > elements - at - 4)
                return check.Fail("%s: element %d past the field", field->name, i);
            if (i == 0) {
                field->data += 4;
                field->dataSize = elementSize;
            }
            at += 4 + elementSize;
        }
        if (at != elements)
            return check.Fail("%s: %u bytes after its elements", field->name, elements - at);
    }
    *next = ROUND_UP(offset + (uint32)fieldSize, 4);
    return true;
}

// Every field the loader may write, with its one element. A string has a
// variable size (-1); its element is the text and its terminating zero.
struct Wanted {
    const char* name;
    uint32 type;
    int32 elementSize;
    bool required;
    uint32 data;
    uint32 dataSize;
    bool found;
};

enum {
    kPartitionOffset,
    kBootMethod,
    kDiskIdentifier,
    kPackaged,
    kPackagesState,
    kUserSelected,
    kStateFallback,
    kStateFallbackFrom,
};

// The value of an element: a boolean is 1, a string one non-empty text.
bool check_value(const uint8* message, const Wanted& want, Check& check)
{
    const uint8* data = message + want.data;
    if (want.type == KMESSAGE_TYPE_BOOL && data[0] != 1)
        return check.Fail("\"%s\" is %u", want.name, data[0]);
    if (want.type == KMESSAGE_TYPE_STRING &&
        (want.dataSize < 2 || memchr(data, '\0', want.dataSize) != data + want.dataSize - 1))
        return check.Fail("\"%s\" is no string of %u bytes", want.name, want.dataSize);
    return true;
}

} // namespace

void check_boot_volume(const HandOff& handOff, Check& check)
{
    uint64 address = handOff.args.boot_volume_message.Get();
    int32 size = handOff.args.boot_volume_message_size;
    if (address == 0 || address % 8 != 0) {
        check.Fail("message at %#llx, not 8-byte aligned", (unsigned long long)address);
        return;
    }
    if (size < (int32)kHeaderSize || size > (int32)kMaxMessageSize) {
        check.Fail("message size %d", size);
        return;
    }
    static uint8 message[kMaxMessageSize];
    if (!handOff.memory.Read(address, message, size)) {
        check.Fail("message at %#llx cannot be read", (unsigned long long)address);
        return;
    }
    if (read32(message) != VPrivate::KMessage::kMagic || (int32)read32(message + 4) != size) {
        check.Fail("magic %#x, size %d in a message of %d bytes", read32(message),
                   (int32)read32(message + 4), size);
        return;
    }

    PackagedExpectation packaged = handOff.expected.packaged;
    Wanted wanted[] = {
        {"partition offset", KMESSAGE_TYPE_INT64, 8, true, 0, 0, false},
        {"boot method", KMESSAGE_TYPE_INT32, 4, true, 0, 0, false},
        {"disk identifier", KMESSAGE_TYPE_RAW, kDiskIdentifierSize, true, 0, 0, false},
        {"packaged", KMESSAGE_TYPE_BOOL, 1, packaged == PACKAGED_YES, 0, 0, false},
        {"packages state", KMESSAGE_TYPE_STRING, -1, false, 0, 0, false},
        {"user selected", KMESSAGE_TYPE_BOOL, 1, false, 0, 0, false},
        {"state fallback", KMESSAGE_TYPE_BOOL, 1, false, 0, 0, false},
        {"state fallback from", KMESSAGE_TYPE_STRING, -1, false, 0, 0, false},
    };
    uint32 fields = 0;
    for (uint32 offset = kHeaderSize; offset < (uint32)size; fields++) {
        Field field;
        if (!parse_field(message, size, offset, &field, &offset, check))
            return;
        Wanted* want = nullptr;
        for (Wanted& candidate : wanted) {
            if (strcmp(field.name, candidate.name) == 0)
                want = &candidate;
        }
        if (want == nullptr) {
            check.Fail("a field \"%s\" no loader writes", field.name);
            return;
        }
        if (want->found || field.type != want->type || field.elementSize != want->elementSize ||
            field.count != 1) {
            check.Fail("%s%s: type %#x, %d elements of size %d", want->found ? "another " : "",
                       want->name, field.type, field.count, field.elementSize);
            return;
        }
        want->found = true;
        want->data = field.data;
        want->dataSize = field.dataSize;
        if (!check_value(message, *want, check))
            return;
    }
    for (const Wanted& want : wanted) {
        if (want.required && !want.found) {
            check.Fail("no \"%s\"", want.name);
            return;
        }
    }
    bool isPackaged = wanted[kPackaged].found;
    if (packaged == PACKAGED_NO && isPackaged) {
        check.Fail("\"packaged\" on a plain volume");
        return;
    }
    if (wanted[kPackagesState].found && !isPackaged) {
        check.Fail("\"packages state\" on a volume that is not packaged");
        return;
    }
    // A fallback names the state that did not boot, and boots another one.
    bool fellBack = wanted[kStateFallback].found;
    const char* failedState = (const char*)message + wanted[kStateFallbackFrom].data;
    if (fellBack != wanted[kStateFallbackFrom].found) {
        check.Fail("\"state fallback\" without \"state fallback from\", or the other way");
        return;
    }
    if (fellBack &&
        (!wanted[kPackagesState].found ||
         strcmp(failedState, (const char*)message + wanted[kPackagesState].data) == 0)) {
        check.Fail("fell back from \"%s\" to the same or no older state", failedState);
        return;
    }
    uint64 offset, diskSize;
    memcpy(&offset, message + wanted[kPartitionOffset].data, sizeof(offset));
    memcpy(&diskSize, message + wanted[kDiskIdentifier].data + 11, sizeof(diskSize));
    if (diskSize == 0 || offset >= diskSize) {
        check.Fail("partition offset %#llx on a disk of %#llx bytes", (unsigned long long)offset,
                   (unsigned long long)diskSize);
        return;
    }
    check.Note(
        "%u fields, partition offset %#llx, disk of %llu MiB, %s%s%s%s%s%s", fields,
        (unsigned long long)offset, (unsigned long long)(diskSize >> 20),
        isPackaged ? "packaged" : "not packaged", wanted[kPackagesState].found ? ", state " : "",
        wanted[kPackagesState].found ? (const char*)message + wanted[kPackagesState].data : "",
        wanted[kUserSelected].found ? ", chosen in the menu" : "",
        fellBack ? ", fell back from " : "", fellBack ? failedState : "");
}

} // namespace test_kernel

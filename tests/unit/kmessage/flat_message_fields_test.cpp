/*
 * Builds messages with KMessage, copies them out as raw bytes and checks what
 * host::read_flat_message lists from those bytes alone. Malformed or extreme input is made by
 * patching the copy at fixed offsets: the message header takes 28 bytes, and in the field behind
 * it the element count is at 8 and the field size at 12. The tests cover nested messages,
 * rejection without partial results, and the limits on listed elements and on depth.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "host/FlatMessageFields.h"
#include "support/Errors.h"
#include "support/KMessage.h"

using VPrivate::KMessage;

namespace
{

constexpr uint32 kMessageType = 0x4d534747; // "MSGG"

// The explicit length keeps embedded NUL bytes, and the result is a copy that can be patched
// without touching the message.
std::string bytes_of(const KMessage& message)
{
    return std::string((const char*)message.Buffer(), message.ContentSize());
}

template <typename Type>
std::string bytes_of(Type value)
{
    return std::string((const char*)&value, sizeof(value));
}

TEST(FlatMessageFields, ListsEveryFieldInOrderWithNestedMessages)
{
    KMessage inner;
    ASSERT_EQ(inner.SetInt32("depth", 1), STATUS_OK);
    KMessage message(0x1234);
    ASSERT_EQ(message.SetInt64("partition offset", 0x100000), STATUS_OK);
    ASSERT_EQ(message.SetBool("packaged", true), STATUS_OK);
    // Two adds under one name make one field with two elements, which is why six adds give five
    // fields.
    ASSERT_EQ(message.AddString("packages state", "state_1"), STATUS_OK);
    ASSERT_EQ(message.AddString("packages state", "x"), STATUS_OK);
    const uint8 raw[3] = {0xde, 0xad, 0x01};
    ASSERT_EQ(message.SetData("disk identifier", KMESSAGE_TYPE_RAW, raw, 3), STATUS_OK);
    ASSERT_EQ(message.AddData("inner", kMessageType, inner.Buffer(), inner.ContentSize(), false),
              STATUS_OK);
    std::string buffer = bytes_of(message);

    host::FlatMessageFields fields = host::read_flat_message(buffer.data(), buffer.size());
    ASSERT_EQ(fields.status, STATUS_OK);
    EXPECT_EQ(fields.what, 0x1234u);
    ASSERT_EQ(fields.fields.size(), 5u);
    // String elements include their terminating NUL, so "state_1" is 8 bytes long. Those literals
    // need an explicit length, or std::string would stop at the NUL.
    struct Expected {
        const char* name;
        uint32 type;
        std::vector<std::string> elements;
    } expected[] = {
        {"partition offset", KMESSAGE_TYPE_INT64, {bytes_of((int64)0x100000)}},
        {"packaged", KMESSAGE_TYPE_BOOL, {std::string("\1", 1)}},
        {"packages state",
         KMESSAGE_TYPE_STRING,
         {std::string("state_1\0", 8), std::string("x\0", 2)}},
        {"disk identifier", KMESSAGE_TYPE_RAW, {"\xde\xad\x01"}},
        {"inner", kMessageType, {bytes_of(inner)}},
    };
    for (size_t i = 0; i < fields.fields.size(); i++) {
        const host::FlatMessageField& field = fields.fields[i];
        EXPECT_EQ(field.name, expected[i].name);
        EXPECT_EQ(field.type, expected[i].type) << field.name;
        ASSERT_EQ(field.elements.size(), expected[i].elements.size()) << field.name;
        for (size_t j = 0; j < field.elements.size(); j++) {
            EXPECT_EQ(field.elements[j].data, expected[i].elements[j]) << field.name;
            EXPECT_EQ(field.elements[j].isMessage, i == 4) << field.name;
        }
    }
    const host::FlatMessageElement& nested = fields.fields[4].elements[0];
    ASSERT_EQ(nested.fields.size(), 1u);
    EXPECT_EQ(nested.fields[0].name, "depth");
    EXPECT_EQ(nested.fields[0].elements[0].data, bytes_of((int32)1));
    EXPECT_EQ(host::flat_message_type_name(fields.fields[1].type), "BOOL");
    // The code is read from its highest byte down: 0x41 is A, 0x42 is B, and the unprintable 0x00
    // and 0x01 between them become dots.
    EXPECT_EQ(host::flat_message_type_name(0x41000142), "A..B");
}

TEST(FlatMessageFields, AMessageThatDoesNotParseHasNoFields)
{
    KMessage message;
    ASSERT_EQ(message.SetInt32("boot method", 0), STATUS_OK);
    std::string good = bytes_of(message);
    std::string badMagic = good;
    badMagic[0] ^= 1;
    std::string fieldPastEnd = good;
    // Setting the low byte to 127 makes the field claim far more than this short message holds.
    fieldPastEnd[28 + 12] = 0x7f; // the field's size

    // The two shortened buffers fail differently: one ends 4 bytes before the size its header
    // states, the other is shorter than the header itself.
    for (const std::string& buffer :
         {badMagic, fieldPastEnd, good.substr(0, good.size() - 4), good.substr(0, 20)}) {
        host::FlatMessageFields fields = host::read_flat_message(buffer.data(), buffer.size());
        EXPECT_NE(fields.status, STATUS_OK) << buffer.size();
        EXPECT_TRUE(fields.fields.empty());
    }
}

TEST(FlatMessageFields, AFieldOfCountlessEmptyElementsListsTheFirstOnes)
{
    KMessage message;
    ASSERT_EQ(message.AddArray("empty", KMESSAGE_TYPE_RAW, "", 0, 1), STATUS_OK);
    std::string buffer = bytes_of(message);
    int32 count = INT32_MAX;
    // Elements of size 0 take no room however many there are, so the patched count still fits the
    // field and passes validation. Only the listing limit keeps the reader from producing two
    // billion entries, while count still reports the stored number.
    memcpy(&buffer[28 + 8], &count, sizeof(count));

    host::FlatMessageFields fields = host::read_flat_message(buffer.data(), buffer.size());
    ASSERT_EQ(fields.status, STATUS_OK);
    ASSERT_EQ(fields.fields.size(), 1u);
    EXPECT_EQ(fields.fields[0].count, INT32_MAX);
    EXPECT_EQ(fields.fields[0].elements.size(), (size_t)host::kMaxListedElements);
}

TEST(FlatMessageFields, DeepNestingStopsAtTheDepthLimit)
{
    std::string buffer;
    {
        KMessage innermost;
        ASSERT_EQ(innermost.SetBool("bottom", true), STATUS_OK);
        buffer = bytes_of(innermost);
    }
    // Two more wrappers than the limit, so the walk below must end because of the limit and not
    // because the nesting ran out.
    for (int level = 0; level < host::kMaxFlatMessageDepth + 2; level++) {
        KMessage outer;
        ASSERT_EQ(outer.AddData("m", kMessageType, buffer.data(), (int32)buffer.size(), false),
                  STATUS_OK);
        buffer = bytes_of(outer);
    }
    host::FlatMessageFields fields = host::read_flat_message(buffer.data(), buffer.size());
    ASSERT_EQ(fields.status, STATUS_OK);
    int depth = 0;
    const std::vector<host::FlatMessageField>* level = &fields.fields;
    while (!level->empty() && (*level)[0].elements[0].isMessage) {
        level = &(*level)[0].elements[0].fields;
        depth++;
    }
    EXPECT_EQ(depth, host::kMaxFlatMessageDepth);
    ASSERT_EQ(level->size(), 1u);
    // The message at the limit is not opened, but its raw bytes are still delivered as an ordinary
    // element.
    EXPECT_FALSE((*level)[0].elements[0].data.empty());
}

} // namespace

/*
 * Pins down KMessage's flat format, its growth rules and its validation of buffers it did not
 * build. A hand-written 94-byte message serves as the reference: tests compare built messages with
 * it, or patch single words of it and expect adoption to fail. Other tests follow who owns the
 * buffer, which decides whether a message may grow, overflows or refuses writes. The last groups
 * append to adopted messages and read back, since the write position at the end and the read
 * position by index must agree.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "loader/BootVolumeMessage.h"
#include "support/Errors.h"
#include "support/KMessage.h"

using VPrivate::KMessage;
using VPrivate::KMessageField;

namespace
{

typedef std::vector<uint8> Bytes;

Bytes bytes_of(const KMessage& message)
{
    const uint8* buffer = (const uint8*)message.Buffer();
    return Bytes(buffer, buffer + message.ContentSize());
}

// Goes through memcpy because some patched offsets, such as 46, are not multiples of 4. The caller
// must make sure that offset + 4 lies within the vector.
void put32(Bytes& bytes, size_t offset, uint32 value)
{
    memcpy(bytes.data() + offset, &value, 4);
}

// what 0x1234; "a": LONG 7; "s": CSTR "ab", "c".
void build_small_message(KMessage& message)
{
    message.SetWhat(0x1234);
    int32 value = 7;
    // A failed ASSERT leaves only this helper; the calling test goes on with whatever was built so
    // far.
    ASSERT_EQ(message.SetData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    ASSERT_EQ(message.AddString("s", "ab"), STATUS_OK);
    ASSERT_EQ(message.AddString("s", "c"), STATUS_OK);
}

// The sizes add up as 28 for the header, 24 + 4 = 28 for "a", and 24 + 4 + 3 + 1 + 4 + 2 = 38 for
// "s", 94 in total. The single 1 is the pad byte that brings the second element's size word to a
// multiple of 4. Nothing pads the last element, so the message may end at an uneven size.
const Bytes kSmallMessage = {
    // header: magic, size 94, what, sender, target token, reply port, reply token
    0x47,
    0x73,
    0x4d,
    0x6b,
    94,
    0,
    0,
    0,
    0x34,
    0x12,
    0,
    0,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    0xff,
    // "a" at 28: LONG, element size 4, count 1, field size 28, header size 24
    0x47,
    0x4e,
    0x4f,
    0x4c,
    4,
    0,
    0,
    0,
    1,
    0,
    0,
    0,
    28,
    0,
    0,
    0,
    24,
    0,
    'a',
    0,
    0,
    0,
    0,
    0,
    7,
    0,
    0,
    0,
    // "s" at 56: CSTR, variable, count 2, field size 38, header size 24
    0x52,
    0x54,
    0x53,
    0x43,
    0xff,
    0xff,
    0xff,
    0xff,
    2,
    0,
    0,
    0,
    38,
    0,
    0,
    0,
    24,
    0,
    's',
    0,
    0,
    0,
    0,
    0,
    3,
    0,
    0,
    0,
    'a',
    'b',
    0,
    0,
    2,
    0,
    0,
    0,
    'c',
    0,
};

TEST(KMessage, EmptyMessageUsesItsEmbeddedHeader)
{
    KMessage message;
    EXPECT_EQ(message.ContentSize(), 28);
    EXPECT_TRUE(message.IsEmpty());
    EXPECT_EQ(message.What(), 0u);
    EXPECT_EQ(message.Sender(), -1);
    EXPECT_EQ(message.ReplyToken(), -1);
    const uint8* buffer = (const uint8*)message.Buffer();
    // The buffer lies inside the object itself, so a message without fields needs no separate
    // storage.
    EXPECT_GE(buffer, (const uint8*)&message);
    EXPECT_LT(buffer, (const uint8*)&message + sizeof(message));

    KMessageField field;
    // A fresh field object means "start at the beginning", so an empty message reports the end at
    // once.
    EXPECT_EQ(message.GetNextField(&field), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(message.FindField("a", &field), STATUS_NAME_NOT_FOUND);
}

TEST(KMessage, LayoutOfASmallMessage)
{
    KMessage message;
    build_small_message(message);
    EXPECT_EQ(bytes_of(message), kSmallMessage);
    EXPECT_FALSE(message.IsEmpty());
}

TEST(KMessage, BufferGrowsIn64ByteSteps)
{
    KMessage message;
    int32 value = 1;
    // The first add costs 28 + 24 + 4 = 56 bytes. Later adds under the same name need no field
    // header and cost 4 bytes each, so the fourth element reaches 68 and crosses the 64-byte step.
    ASSERT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    EXPECT_EQ(message.ContentSize(), 56);
    EXPECT_EQ(message.BufferCapacity(), 64);

    ASSERT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    EXPECT_EQ(message.ContentSize(), 60);
    EXPECT_EQ(message.BufferCapacity(), 64);

    ASSERT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    ASSERT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    EXPECT_EQ(message.ContentSize(), 68);
    EXPECT_EQ(message.BufferCapacity(), 128);

    uint8 raw[200] = {};
    ASSERT_EQ(message.AddData("raw", KMESSAGE_TYPE_RAW, raw, sizeof(raw)), STATUS_OK);
    EXPECT_EQ(message.ContentSize(), 68 + 24 + 200);
    // The content is 292 bytes, and the next multiple of 64 is 320. One large add may thus take
    // several steps at once.
    EXPECT_EQ(message.BufferCapacity(), 320);
}

TEST(KMessage, SetDataOverwritesInPlace)
{
    KMessage message;
    build_small_message(message);
    // Kept to show that overwriting neither moves the buffer nor, as checked below, changes the
    // size.
    const void* buffer = message.Buffer();

    int32 value = 0x01020304;
    ASSERT_EQ(message.SetData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    EXPECT_EQ(message.Buffer(), buffer);
    EXPECT_EQ(message.ContentSize(), 94);
    EXPECT_EQ(message.GetInt32("a", 0), 0x01020304);

    int64 wide = 5;
    // An existing field fixes both type and element size. A wrong size, a wrong type and a field
    // of variable size are each refused, and the old value stays.
    EXPECT_EQ(message.SetData("a", KMESSAGE_TYPE_INT32, &wide, 8), STATUS_BAD_VALUE);
    EXPECT_EQ(message.SetData("a", KMESSAGE_TYPE_INT64, &wide, 8), STATUS_BAD_VALUE);
    EXPECT_EQ(message.SetData("s", KMESSAGE_TYPE_STRING, "x", 2), STATUS_BAD_VALUE);
    EXPECT_EQ(message.GetInt32("a", 0), 0x01020304);
}

TEST(KMessage, OnlyTheLastFieldGrows)
{
    KMessage message;
    build_small_message(message);
    int32 value = 8;
    // Field "s" starts right behind "a", so another element would have to shift it. The message
    // refuses instead of moving data.
    EXPECT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_BAD_VALUE);
    // A field created empty and filled later must be the last one as well.
    KMessageField field;
    ASSERT_EQ(message.AddField("later", KMESSAGE_TYPE_INT32, 4, &field), STATUS_OK);
    // The empty field "later" now stands at the end, so "s" has lost its right to grow even though
    // no element was added yet.
    ASSERT_EQ(message.AddString("s", "d"), STATUS_BAD_VALUE);
    EXPECT_EQ(field.AddElement(&value), STATUS_OK);
    EXPECT_EQ(message.GetInt32("later", 0), 8);

    // The earlier fields are untouched; only the size grew.
    Bytes bytes = bytes_of(message);
    bytes.resize(kSmallMessage.size());
    // The header still counts the extra field, so the size word is put back to 94 before comparing
    // with the reference bytes.
    put32(bytes, 4, 94);
    EXPECT_EQ(bytes, kSmallMessage);
}

TEST(KMessage, ArgumentChecks)
{
    KMessage message;
    int32 value = 1;
    EXPECT_EQ(message.AddData(nullptr, KMESSAGE_TYPE_INT32, &value, 4), STATUS_BAD_VALUE);
    EXPECT_EQ(message.AddData("a", KMESSAGE_TYPE_ANY, &value, 4), STATUS_BAD_VALUE);
    EXPECT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, nullptr, 4), STATUS_BAD_VALUE);
    EXPECT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, -1), STATUS_BAD_VALUE);
    EXPECT_EQ(message.AddField("a", KMESSAGE_TYPE_ANY), STATUS_BAD_VALUE);
    // A refused add must not leave a field header without elements behind.
    EXPECT_TRUE(message.IsEmpty());

    ASSERT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    // AddField insists on a new name, whereas AddData accepts an existing one and then compares
    // type and element size, so each mismatch has its own error code.
    EXPECT_EQ(message.AddField("a", KMESSAGE_TYPE_RAW), STATUS_NAME_IN_USE);
    EXPECT_EQ(message.AddData("a", KMESSAGE_TYPE_RAW, &value, 4), STATUS_BAD_TYPE);
    EXPECT_EQ(message.AddData("a", KMESSAGE_TYPE_INT32, &value, 2), STATUS_BAD_VALUE);
    // Adding zero elements to an existing field is a valid request, not an error.
    EXPECT_EQ(message.AddArray("a", KMESSAGE_TYPE_INT32, &value, 4, 0), STATUS_OK);

    // The cast selects the overload for a writable buffer, which sets up a new message there. That
    // needs a known size of at least the 28-byte header, so 27 and -1 are refused.
    EXPECT_EQ(message.SetTo((void*)nullptr, 64, 0), STATUS_BAD_VALUE);
    uint32 small[8];
    EXPECT_EQ(message.SetTo(small, 27, 0), STATUS_BAD_VALUE);
    EXPECT_EQ(message.SetTo(small, -1, 0), STATUS_BAD_VALUE);
    // Read-only and copy only make sense for a buffer that already holds a message; without the
    // adopt flag they are refused.
    EXPECT_EQ(message.SetTo(small, 32, 0, KMessage::KMESSAGE_READ_ONLY), STATUS_BAD_VALUE);
    EXPECT_EQ(message.SetTo(small, 32, 0, KMessage::KMESSAGE_COPY_BUFFER), STATUS_BAD_VALUE);
    // Failed calls left the message alone.
    EXPECT_EQ(message.GetInt32("a", 0), 1);
}

TEST(KMessage, ArraysAndLookups)
{
    KMessage message(7);
    const uint8 flags[3] = {1, 0, 1};
    ASSERT_EQ(message.AddArray("flags", KMESSAGE_TYPE_BOOL, flags, 1, 3), STATUS_OK);
    ASSERT_EQ(message.SetInt64("offset", 0x123456789abcll), STATUS_OK);

    KMessageField field;
    ASSERT_EQ(message.FindField("flags", KMESSAGE_TYPE_BOOL, &field), STATUS_OK);
    EXPECT_STREQ(field.Name(), "flags");
    EXPECT_TRUE(field.HasFixedElementSize());
    EXPECT_EQ(field.CountElements(), 3);
    int32 size = 0;
    const uint8* second = (const uint8*)field.ElementAt(1, &size);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(size, 1);
    // Fixed-size elements lie back to back with no padding, so one-byte elements are one byte
    // apart.
    EXPECT_EQ(second, (const uint8*)field.ElementAt(0) + 1);
    EXPECT_EQ(field.ElementAt(3), nullptr);
    EXPECT_EQ(field.ElementAt(-1), nullptr);

    // The type is part of the search, so a field of the right name but another type counts as not
    // found. KMESSAGE_TYPE_ANY matches whatever type is stored.
    EXPECT_EQ(message.FindField("flags", KMESSAGE_TYPE_INT32, &field), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(message.FindField("offset", KMESSAGE_TYPE_ANY, &field), STATUS_OK);
    EXPECT_EQ(message.FindField(nullptr, &field), STATUS_BAD_VALUE);
    // The 64-bit value lies at an offset that is not a multiple of 8.
    EXPECT_EQ(message.GetInt64("offset", 0), 0x123456789abcll);

    const void* data;
    int32 numBytes;
    EXPECT_EQ(message.FindData("flags", KMESSAGE_TYPE_BOOL, 2, &data, &numBytes), STATUS_OK);
    EXPECT_EQ(*(const uint8*)data, 1);
    // A missing element and a missing field are told apart: the name exists here, but only indexes
    // 0 to 2 do.
    EXPECT_EQ(message.FindData("flags", KMESSAGE_TYPE_BOOL, 3, &data, &numBytes), STATUS_BAD_INDEX);
    EXPECT_EQ(message.FindData("none", KMESSAGE_TYPE_BOOL, &data, &numBytes),
              STATUS_NAME_NOT_FOUND);

    KMessageField cursor;
    ASSERT_EQ(message.GetNextField(&cursor), STATUS_OK);
    EXPECT_STREQ(cursor.Name(), "flags");
    ASSERT_EQ(message.GetNextField(&cursor), STATUS_OK);
    EXPECT_STREQ(cursor.Name(), "offset");
    EXPECT_EQ(cursor.TypeCode(), KMESSAGE_TYPE_INT64);
    EXPECT_EQ(message.GetNextField(&cursor), STATUS_NAME_NOT_FOUND);

    KMessage other;
    KMessageField foreign;
    // The cursor belongs to another message, so its offset means nothing here even though 28 is
    // where a first field starts.
    foreign.SetTo(&other, 28);
    EXPECT_EQ(message.GetNextField(&foreign), STATUS_BAD_VALUE);
    KMessageField inside;
    // Offset 32 is four bytes into the first field and not the start of one, so following it would
    // read field data as a header.
    inside.SetTo(&message, 32);
    EXPECT_EQ(message.GetNextField(&inside), STATUS_BAD_VALUE);
}

TEST(KMessage, CallersBufferNeverGrows)
{
    // Aligned for the 32-bit words of the header, so the message can work directly in this memory.
    alignas(4) uint8 buffer[64];
    KMessage message;
    ASSERT_EQ(message.SetTo(buffer, sizeof(buffer), 3), STATUS_OK);
    EXPECT_EQ(message.Buffer(), buffer);
    EXPECT_EQ(message.What(), 3u);

    int32 value = 9;
    ASSERT_EQ(message.SetData("value", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    EXPECT_EQ(message.ContentSize(), 28 + 28 + 4);
    // 60 of 64 bytes are in use. A new field needs a header and does not fit, but one more 4-byte
    // element fills the buffer exactly. The add after that overflows and leaves size and contents
    // as they were.
    EXPECT_EQ(message.AddData("more", KMESSAGE_TYPE_INT32, &value, 4), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(message.AddData("value", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    EXPECT_EQ(message.AddData("value", KMESSAGE_TYPE_INT32, &value, 4), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(message.ContentSize(), 64);
    EXPECT_EQ(message.Buffer(), buffer);

    KMessageField field;
    ASSERT_EQ(message.FindField("value", &field), STATUS_OK);
    EXPECT_EQ(field.CountElements(), 2);
}

TEST(KMessage, CopiedBufferValidatesElsewhere)
{
    KMessage original;
    build_small_message(original);
    ASSERT_EQ(original.SetDeliveryInfo(1, 2, 3, 4), STATUS_OK);

    // Odd address: adopting copies it to an aligned buffer of its own.
    Bytes storage(original.ContentSize() + 1);
    memcpy(storage.data() + 1, original.Buffer(), original.ContentSize());

    KMessage copy;
    ASSERT_EQ(copy.SetTo((const void*)(storage.data() + 1), original.ContentSize()), STATUS_OK);
    EXPECT_NE(copy.Buffer(), storage.data() + 1);
    EXPECT_EQ(copy.What(), 0x1234u);
    EXPECT_EQ(copy.Sender(), 4);
    EXPECT_EQ(copy.TargetToken(), 1);
    EXPECT_EQ(copy.GetInt32("a", 0), 7);
    const void* data;
    int32 size;
    ASSERT_EQ(copy.FindData("s", KMESSAGE_TYPE_STRING, 1, &data, &size), STATUS_OK);
    EXPECT_EQ(size, 2);
    EXPECT_STREQ((const char*)data, "c");
    // The copy is its own and writable; the last field is "s" again.
    EXPECT_EQ(copy.AddString("s", "d"), STATUS_OK);

    // Adopted in place with the size read from the buffer: read-only.
    Bytes aligned = bytes_of(original);
    KMessage inPlace;
    ASSERT_EQ(inPlace.SetTo((const void*)aligned.data()), STATUS_OK);
    EXPECT_EQ(inPlace.Buffer(), aligned.data());
    EXPECT_EQ(inPlace.ContentSize(), 94);
    int32 value = 1;
    EXPECT_EQ(inPlace.SetData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_NOT_ALLOWED);
    EXPECT_EQ(inPlace.AddString("s", "d"), STATUS_NOT_ALLOWED);
    // Both refused writes happened in borrowed memory, so the bytes must still equal the
    // original's.
    EXPECT_EQ(bytes_of(inPlace), bytes_of(original));

    KMessage cloned;
    // Adopting with the copy flag gives the message storage of its own, which makes it writable.
    // The change therefore does not show through inPlace, which still reads the shared bytes.
    ASSERT_EQ(cloned.SetTo(aligned.data(), aligned.size(), 0,
                           KMessage::KMESSAGE_ADOPT_BUFFER | KMessage::KMESSAGE_COPY_BUFFER),
              STATUS_OK);
    EXPECT_NE(cloned.Buffer(), aligned.data());
    EXPECT_EQ(cloned.SetData("a", KMESSAGE_TYPE_INT32, &value, 4), STATUS_OK);
    EXPECT_EQ(inPlace.GetInt32("a", 0), 7);
}

// One 32-bit word to overwrite in the reference message. The capacity defaults to the true size
// and is raised only where the message claims more.
struct Corruption {
    const char* what;
    size_t offset;
    uint32 value;
    int32 capacity = 94;
};

// Some patches hit two values at once: 0x61610014 sets the header size to 20 and fills the only
// two name bytes with "aa", leaving no NUL. A size of 94 + 16 leaves 16 bytes after "s", too few
// for another field header. The word at 88 is the second string's size; 3 instead of 2 makes it
// end at 95, one byte past the message.
TEST(KMessage, CorruptBuffersAreRejected)
{
    // Offsets into kSmallMessage: field "a" at 28, field "s" at 56.
    const Corruption cases[] = {
        {"magic", 0, 0x6b4d7348},
        {"size below the header", 4, 27},
        {"size beyond the buffer", 4, 95},
        {"fewer than 20 bytes left for a field", 4, 94 + 16, 128},
        {"type ANYT", 28, KMESSAGE_TYPE_ANY},
        {"negative count", 28 + 8, 0xffffffff},
        {"field size below 20", 28 + 12, 19},
        {"field size beyond the message", 56 + 12, 39},
        {"header size below 20", 28 + 16, 19},
        {"header size beyond the field", 28 + 16, 29},
        {"empty name", 28 + 18, 0},
        {"name without NUL", 28 + 16, 0x61610014},
        {"fixed elements beyond the field", 28 + 8, 2},
        {"huge fixed elements", 28 + 4, 0x40000000},
        {"element size below -1", 28 + 4, 0xfffffffe},
        {"variable element size negative", 80, 0xffffffff},
        {"variable element beyond the field", 88, 3},
        {"more variable elements than fit", 56 + 8, 3},
    };
    for (const Corruption& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case starts from an intact copy, so a failure can be traced to its one patched
        // word.
        Bytes bytes = kSmallMessage;
        // Room behind the message for the cases that claim more.
        bytes.resize(128);
        put32(bytes, test.offset, test.value);

        KMessage message;
        EXPECT_EQ(message.SetTo((const void*)bytes.data(), test.capacity), STATUS_BAD_DATA);
        // A refused buffer is not kept: the message is back on its own 28-byte header.
        EXPECT_TRUE(message.IsEmpty());
        EXPECT_EQ(message.ContentSize(), 28);
    }

    Bytes bytes = kSmallMessage;
    KMessage message;
    ASSERT_EQ(message.SetTo((const void*)bytes.data(), 94), STATUS_OK);
    // The bytes are intact, but a capacity below the header size is a bad argument, not bad data,
    // and gets the other error code.
    EXPECT_EQ(message.SetTo((const void*)bytes.data(), 27), STATUS_BAD_VALUE);
}

TEST(KMessage, TrailingPaddingIsAccepted)
{
    Bytes bytes = kSmallMessage;
    bytes.resize(96, 0);
    // Elements of variable size start at multiples of 4, so the two bytes after 94 are where
    // padding for another string would go. The next element lands at 96 either way.
    put32(bytes, 4, 96);
    KMessage message;
    ASSERT_EQ(message.SetTo((const void*)bytes.data(), 96), STATUS_OK);
    EXPECT_EQ(message.GetString("s", nullptr), std::string("ab"));
}

// A message of one field at offset 28 in a 64-byte buffer, with the
// message's size and the field's element count and size patched.
Bytes with_field_patched(const KMessage& built, int32 size, int32 count, int32 fieldSize)
{
    Bytes bytes = bytes_of(built);
    // Room up to the 64 bytes that adopt_copy states as capacity, whatever size the message
    // claims.
    bytes.resize(64, 0);
    put32(bytes, 4, size);
    put32(bytes, 28 + 8, count);
    put32(bytes, 28 + 12, fieldSize);
    return bytes;
}

status_t adopt_copy(KMessage& message, Bytes& bytes)
{
    // The copy flag matters here: without it the adopted message would be read-only and the tests
    // could not append to it.
    return message.SetTo(bytes.data(), 64, 0,
                         KMessage::KMESSAGE_ADOPT_BUFFER | KMessage::KMESSAGE_COPY_BUFFER);
}

// A fixed-size field grows at the message's end and is read at header size +
// index x element size: the two must be the same place.
TEST(KMessage, FixedSizeFieldsEndWithTheirElements)
{
    // One BOOL field "b" at 28: header 24, one element, field size 25.
    KMessage built;
    bool flag = true;
    ASSERT_EQ(built.SetData("b", KMESSAGE_TYPE_BOOL, &flag, 1), STATUS_OK);
    ASSERT_EQ(built.ContentSize(), 53);

    // With one element at 24, the next is read at 25. A field size of 28 would put appended data
    // at 28, and a message size of 56 would put it at offset 56 instead of 53, so both are
    // refused. The empty field with a 22-byte header would have its first element at offset 50,
    // which is not a multiple of 4.
    const struct {
        const char* what;
        int32 size, count, fieldSize, headerSize;
        status_t status;
    } cases[] = {
        {"as built", 53, 1, 25, 24, STATUS_OK},
        {"empty field", 52, 0, 24, 24, STATUS_OK},
        {"slack inside the field", 56, 1, 28, 24, STATUS_BAD_DATA},
        {"slack inside an empty field", 56, 0, 28, 24, STATUS_BAD_DATA},
        {"padding after the last element", 56, 1, 25, 24, STATUS_BAD_DATA},
        {"empty field with an unaligned header", 50, 0, 22, 22, STATUS_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = with_field_patched(built, c.size, c.count, c.fieldSize);
        // Writing the low byte is enough, because the high byte of this 16-bit size is already 0.
        bytes[28 + 16] = (uint8)c.headerSize;

        KMessage message;
        ASSERT_EQ(adopt_copy(message, bytes), c.status);
        if (c.status != STATUS_OK)
            continue;
        // What is appended is what is read back.
        uint8 value = 0x5a;
        ASSERT_EQ(message.AddData("b", KMESSAGE_TYPE_BOOL, &value, 1, true), STATUS_OK);
        const void* data;
        int32 size;
        // The old count is the index of the element just appended, so this reads exactly that one.
        ASSERT_EQ(message.FindData("b", KMESSAGE_TYPE_BOOL, c.count, &data, &size), STATUS_OK);
        EXPECT_EQ(*(const uint8*)data, 0x5a);
    }
}

TEST(KMessage, VariableSizeFieldsEndWithTheirLastElement)
{
    // One CSTR field "s" at 28: header 24, one element "ab" (size word and
    // three bytes), field size 31.
    KMessage built;
    ASSERT_EQ(built.AddString("s", "ab"), STATUS_OK);
    ASSERT_EQ(built.ContentSize(), 59);

    // The accepted sizes are 28 + 24 + 4 + 3 = 59 and, without the element, 52. In the last case
    // the field ends at 64, but an element following "ab" belongs at 60, so appending and reading
    // would disagree.
    const struct {
        const char* what;
        int32 size, count, fieldSize;
        status_t status;
    } cases[] = {
        {"as built", 59, 1, 31, STATUS_OK},
        {"empty field", 52, 0, 24, STATUS_OK},
        {"slack inside an empty field", 56, 0, 28, STATUS_BAD_DATA},
        {"slack after the last element", 64, 1, 36, STATUS_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = with_field_patched(built, c.size, c.count, c.fieldSize);
        // Stale bytes in the slack that read like an element of size 7.
        if (c.count == 0)
            put32(bytes, 52, 7);

        KMessage message;
        ASSERT_EQ(adopt_copy(message, bytes), c.status);
        if (c.status != STATUS_OK)
            continue;
        // What is appended is what is read back.
        ASSERT_EQ(message.AddString("s", "xyz"), STATUS_OK);
        const void* data;
        int32 size;
        ASSERT_EQ(message.FindData("s", KMESSAGE_TYPE_STRING, c.count, &data, &size), STATUS_OK);
        // Three characters and the NUL.
        EXPECT_EQ(size, 4);
        EXPECT_STREQ((const char*)data, "xyz");
    }
}

TEST(KMessage, BootVolumeMessageStartsEmpty)
{
    EXPECT_EQ(gBootVolume.What(), 0u);
    EXPECT_TRUE(gBootVolume.IsEmpty());
    ASSERT_EQ(gBootVolume.SetBool("packaged", true), STATUS_OK);
    ASSERT_EQ(gBootVolume.SetInt64("partition offset", 1048576), STATUS_OK);
    EXPECT_TRUE(gBootVolume.GetBool("packaged", false));
    // A field that was never set gives the caller's default, so absence is not an error.
    EXPECT_FALSE(gBootVolume.GetBool("booted from image", false));
    EXPECT_EQ(gBootVolume.GetInt64("partition offset", 0), 1048576);
    // The message is a global shared with other tests in this program, so it is emptied again at
    // the end.
    gBootVolume.Unset();
    EXPECT_TRUE(gBootVolume.IsEmpty());
}

} // namespace

// The flat message. Every size and offset read from a buffer is checked once,
// when the buffer is adopted; afterwards the fields are walked by their sizes.
#include "support/KMessage.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "support/ByteReading.h"
#include "support/Errors.h"

namespace VPrivate
{

// Start of each field inside the message buffer. The name begins in the last two bytes of this
// struct and runs on past it, followed by its terminator and padding; the elements come after
// that. Fields follow each other at offsets that are multiples of 4.
struct FieldHeader {
    uint32 type;
    // Size of every element, or -1 when each element carries its own size in front.
    int32 elementSize;
    int32 elementCount;
    // Header and elements together, without the padding before the next field.
    int32 fieldSize;
    // Includes the name and its padding, so it is also the offset of the first element.
    int16 headerSize;
    char name[2];
};

// Buffers are accessed by casting to this struct, so a shifted member would misread messages that
// were built elsewhere.
static_assert(offsetof(FieldHeader, elementSize) == 4);
static_assert(offsetof(FieldHeader, elementCount) == 8);
static_assert(offsetof(FieldHeader, fieldSize) == 12);
static_assert(offsetof(FieldHeader, headerSize) == 16);
static_assert(offsetof(FieldHeader, name) == 18);
static_assert(sizeof(FieldHeader) == 20);

namespace
{

const int32 kFieldHeaderBaseSize = 20;
const int32 kBufferGranularity = 64;
// The header size is a 16-bit field.
const size_t kMaxNameLength = INT16_MAX - kFieldHeaderBaseSize - 3;

int64 align4(int64 value)
{
    // Rounds up to a multiple of 4: 21 gives 24, and 24 stays 24. The 64-bit type keeps sums near
    // INT32_MAX from overflowing.
    return (value + 3) & ~(int64)3;
}

// Checks one field of an adopted buffer: fieldOffset is 4-aligned and at
// least kFieldHeaderBaseSize bytes lie between it and contentSize.
bool is_valid_field(const uint8* buffer, int64 fieldOffset, int64 bytesLeft)
{
    const FieldHeader* header = (const FieldHeader*)(buffer + fieldOffset);
    // KMESSAGE_TYPE_ANY is the wildcard of FindField(), so no stored field may carry it.
    if (header->type == KMESSAGE_TYPE_ANY || header->elementCount < 0)
        return false;
    int64 fieldSize = header->fieldSize;
    int64 headerSize = header->headerSize;
    // The lower bound also guarantees that a walk from field to field always moves forward.
    if (fieldSize < kFieldHeaderBaseSize || fieldSize > bytesLeft)
        return false;
    if (headerSize < kFieldHeaderBaseSize || headerSize > fieldSize)
        return false;

    const char* name = header->name;
    // With a header size of 24 the name has 6 bytes. The terminator must lie within them, because
    // FindField() later runs strcmp() on the name without a limit.
    size_t nameSpace = headerSize - offsetof(FieldHeader, name);
    if (name[0] == '\0' || memchr(name, '\0', nameSpace) == nullptr)
        return false;

    // Fixed-size elements end the field exactly: an element appended to the
    // field goes to its end, and is read back at header + index x size. The
    // first batch starts at a multiple of 4, so the header size must be one.
    if (header->elementSize >= 0) {
        // For example, a 24-byte header with 3 elements of 4 bytes needs a field size of 36. The
        // product is formed in 64 bits so that it cannot wrap to a matching value.
        return headerSize % 4 == 0 &&
               (int64)header->elementCount * header->elementSize == fieldSize - headerSize;
    }
    if (header->elementSize != -1)
        return false;

    // Each element takes at least its 4-byte size word, so the walk ends
    // within the field; it must end the field exactly, since an element
    // appended goes to the field's end and is read back after the others.
    int64 position = headerSize;
    // With a 24-byte header and elements of 3 and 5 bytes, the size words lie at 24 and 32 and the
    // data at 28 and 36, so the field size must be 41.
    for (int32 i = 0; i < header->elementCount; i++) {
        position = align4(position);
        if (position + 4 > fieldSize)
            return false;
        int32 size = (int32)read_le32(buffer + fieldOffset + position);
        position += 4;
        if (size < 0 || size > fieldSize - position)
            return false;
        position += size;
    }
    return position == fieldSize;
}

} // namespace

// #pragma mark - KMessageField

void KMessageField::SetTo(KMessage* message, int32 headerOffset)
{
    fMessage = message;
    fHeaderOffset = headerOffset;
}

void KMessageField::Unset()
{
    fMessage = nullptr;
    fHeaderOffset = 0;
}

// Computed anew on each call: a field remembers an offset, not an address, because adding data may
// move the buffer. Pointers obtained from a field do not survive such a move.
FieldHeader* KMessageField::_Header() const
{
    if (fMessage == nullptr)
        return nullptr;
    return (FieldHeader*)(fMessage->_Bytes() + fHeaderOffset);
}

const char* KMessageField::Name() const
{
    FieldHeader* header = _Header();
    return header != nullptr ? header->name : nullptr;
}

uint32 KMessageField::TypeCode() const
{
    FieldHeader* header = _Header();
    return header != nullptr ? header->type : 0;
}

bool KMessageField::HasFixedElementSize() const
{
    FieldHeader* header = _Header();
    return header != nullptr && header->elementSize >= 0;
}

int32 KMessageField::ElementSize() const
{
    // -1 stands both for an unset field and for variable-size elements; HasFixedElementSize() is
    // false for both.
    FieldHeader* header = _Header();
    return header != nullptr && header->elementSize >= 0 ? header->elementSize : -1;
}

int32 KMessageField::CountElements() const
{
    FieldHeader* header = _Header();
    return header != nullptr ? header->elementCount : 0;
}

const void* KMessageField::ElementAt(int32 index, int32* _size) const
{
    FieldHeader* header = _Header();
    // This check also bounds the loop below, which has no end condition of its own.
    if (header == nullptr || index < 0 || index >= header->elementCount)
        return nullptr;

    uint8* field = (uint8*)header;
    if (header->elementSize >= 0) {
        if (_size != nullptr)
            *_size = header->elementSize;
        return field + header->headerSize + (int64)index * header->elementSize;
    }

    // Variable-size elements can only be reached by stepping over the earlier ones. Each starts
    // with an aligned 4-byte size word, the same layout that is_valid_field() checks and
    // _AddFieldData() writes.
    int64 position = header->headerSize;
    for (int32 i = 0;; i++) {
        position = align4(position);
        int32 size = (int32)read_le32(field + position);
        if (i == index) {
            if (_size != nullptr)
                *_size = size;
            return field + position + 4;
        }
        position += 4 + size;
    }
}

status_t KMessageField::AddElement(const void* data, int32 size)
{
    return AddElements(data, 1, size);
}

status_t KMessageField::AddElements(const void* data, int32 count, int32 elementSize)
{
    if (fMessage == nullptr)
        return STATUS_BAD_VALUE;
    // A negative size means the field's own. For variable-size elements that is -1 again, which
    // _AddFieldData() refuses.
    if (elementSize < 0)
        elementSize = ElementSize();
    return fMessage->_AddFieldData(this, data, elementSize, count);
}

// #pragma mark - KMessage

KMessage::KMessage()
{
    _InitEmpty(0);
}

KMessage::KMessage(uint32 what)
{
    _InitEmpty(what);
}

KMessage::~KMessage()
{
    Unset();
}

// Sets up an empty message in the embedded fHeader, so that no memory is needed until the first
// field is added. It releases nothing; a previous buffer must already have been dealt with, as
// Unset() does.
void KMessage::_InitEmpty(uint32 what)
{
    fHeader.magic = kMagic;
    fHeader.size = kHeaderSize;
    fHeader.what = what;
    fHeader.sender = -1;
    fHeader.targetToken = -1;
    fHeader.replyPort = -1;
    fHeader.replyToken = -1;
    fBuffer = &fHeader;
    fBufferCapacity = kHeaderSize;
    fFlags = 0;
    // Zero means that there are no fields, since a real field can start no earlier than
    // kHeaderSize.
    fLastFieldOffset = 0;
}

status_t KMessage::SetTo(uint32 what, uint32 flags)
{
    // Without a buffer of the caller's the flags have nothing to refer to.
    Unset();
    SetWhat(what);
    return STATUS_OK;
}

status_t KMessage::SetTo(void* buffer, int32 bufferSize, uint32 what, uint32 flags)
{
    bool adopt = (flags & KMESSAGE_ADOPT_BUFFER) != 0;
    // A negative size is accepted only when adopting: it asks for the size to be taken from the
    // message header in the buffer.
    if (buffer == nullptr || (bufferSize >= 0 && bufferSize < kHeaderSize) ||
        (bufferSize < 0 && !adopt))
        return STATUS_BAD_VALUE;
    // Both flags concern content that already exists, so they make no sense for a message that is
    // started from scratch.
    if (!adopt && (flags & (KMESSAGE_READ_ONLY | KMESSAGE_COPY_BUFFER)) != 0)
        return STATUS_BAD_VALUE;
    // The header is written in place.
    if (!adopt && (addr_t)buffer % 4 != 0)
        return STATUS_BAD_VALUE;

    Unset();
    fBuffer = buffer;
    fBufferCapacity = bufferSize;
    fFlags = flags;

    if (adopt) {
        status_t status = _InitFromBuffer(bufferSize < 0);
        // Unset() also frees the buffer if KMESSAGE_OWNS_BUFFER is set. With that flag the buffer
        // is thus gone after a failed adoption, whereas the argument checks above return without
        // taking it.
        if (status != STATUS_OK)
            Unset();
        return status;
    }

    // Unset() has just reset fHeader to its defaults, which makes it the template for the header
    // in the caller's buffer.
    Header* header = _Header();
    *header = fHeader;
    header->size = kHeaderSize;
    header->what = what;
    return STATUS_OK;
}

status_t KMessage::SetTo(const void* buffer, int32 bufferSize, uint32 flags)
{
    // Casting away const is covered by KMESSAGE_READ_ONLY, which makes the modifying methods leave
    // the buffer alone. If the buffer has to be copied, the flag is dropped and the copy is
    // writable.
    return SetTo((void*)buffer, bufferSize, 0, flags | KMESSAGE_ADOPT_BUFFER | KMESSAGE_READ_ONLY);
}

void KMessage::Unset()
{
    // The embedded header is part of this object and must never reach free().
    if ((fFlags & KMESSAGE_OWNS_BUFFER) != 0 && fBuffer != &fHeader)
        ::free(fBuffer);
    _InitEmpty(0);
}

status_t KMessage::_InitFromBuffer(bool sizeFromBuffer)
{
    if (sizeFromBuffer) {
        // The caller vouches for a complete message in the buffer.
        fBufferCapacity = (int32)read_le32(_Bytes() + offsetof(Header, size));
        if (fBufferCapacity < kHeaderSize)
            return STATUS_BAD_DATA;
    }

    // The headers are accessed through struct pointers, which need 4-byte alignment, so a
    // misaligned buffer is copied even without being asked for.
    if ((addr_t)fBuffer % 4 != 0 || (fFlags & KMESSAGE_COPY_BUFFER) != 0) {
        void* copy = ::malloc(fBufferCapacity);
        if (copy == nullptr)
            return STATUS_NO_MEMORY;
        memcpy(copy, fBuffer, fBufferCapacity);
        // The copy replaces the original, so an owned original has to be released here.
        if ((fFlags & KMESSAGE_OWNS_BUFFER) != 0)
            ::free(fBuffer);
        fBuffer = copy;
        // The copy belongs to this message alone, so it may be changed, grown and later freed.
        fFlags = (fFlags | KMESSAGE_OWNS_BUFFER) & ~(KMESSAGE_COPY_BUFFER | KMESSAGE_READ_ONLY);
    }

    const uint8* buffer = _Bytes();
    const Header* header = _Header();
    // Reading the header is possible because a capacity below kHeaderSize was refused earlier. The
    // size may be smaller than the capacity; the rest is room to grow.
    if (header->magic != kMagic || header->size < kHeaderSize || header->size > fBufferCapacity)
        return STATUS_BAD_DATA;

    int64 contentSize = header->size;
    int32 lastField = 0;
    for (int64 offset = kHeaderSize; offset < contentSize;) {
        int64 bytesLeft = contentSize - offset;
        if (bytesLeft < kFieldHeaderBaseSize || !is_valid_field(buffer, offset, bytesLeft))
            return STATUS_BAD_DATA;
        lastField = (int32)offset;
        // A field at 100 with size 41 ends at 141, so the next one starts at 144. After the last
        // field the rounding may step past the content size, which just ends the loop.
        offset = align4(offset + ((const FieldHeader*)(buffer + offset))->fieldSize);
    }
    // Padding after the last field would come between its elements when it
    // grows (only a field's first batch is aligned).
    if (lastField != 0) {
        const FieldHeader* last = (const FieldHeader*)(buffer + lastField);
        if (last->elementSize >= 0 && last->elementCount > 0 &&
            lastField + last->fieldSize != contentSize)
            return STATUS_BAD_DATA;
    }

    fLastFieldOffset = lastField;
    return STATUS_OK;
}

bool KMessage::_IsReadOnly() const
{
    // The embedded header always remains writable, whatever the flags say.
    return (fFlags & KMESSAGE_READ_ONLY) != 0 && fBuffer != &fHeader;
}

int32 KMessage::ContentSize() const
{
    return _Header()->size;
}

uint32 KMessage::What() const
{
    return _Header()->what;
}

void KMessage::SetWhat(uint32 what)
{
    // A read-only message silently keeps its old value, as there is no status to return;
    // SetDeliveryInfo() reports STATUS_NOT_ALLOWED instead.
    if (!_IsReadOnly())
        _Header()->what = what;
}

int32 KMessage::Sender() const
{
    return _Header()->sender;
}

int32 KMessage::TargetToken() const
{
    return _Header()->targetToken;
}

int32 KMessage::ReplyPort() const
{
    return _Header()->replyPort;
}

int32 KMessage::ReplyToken() const
{
    return _Header()->replyToken;
}

status_t KMessage::SetDeliveryInfo(int32 targetToken, int32 replyPort, int32 replyToken,
                                   int32 sender)
{
    if (_IsReadOnly())
        return STATUS_NOT_ALLOWED;
    Header* header = _Header();
    header->targetToken = targetToken;
    header->replyPort = replyPort;
    header->replyToken = replyToken;
    header->sender = sender;
    return STATUS_OK;
}

// Extends the message at its end and returns the address of the new space and its length up to the
// new end. With 61 bytes of content, a size of 8 and an aligned address, the space starts at 64,
// the content becomes 72 bytes and 3 bytes are padding. Any call may move the buffer, so header
// pointers must be fetched again afterwards.
status_t KMessage::_AllocateSpace(int32 size, bool alignAddress, bool alignSize, void** _address,
                                  int32* _alignedSize)
{
    if (_IsReadOnly())
        return STATUS_NOT_ALLOWED;

    int64 offset = ContentSize();
    if (alignAddress)
        offset = align4(offset);
    int64 newSize = offset + size;
    if (alignSize)
        newSize = align4(newSize);

    // The embedded header has no room behind it, so the first addition always moves the message to
    // the heap.
    if (fBuffer == &fHeader || newSize > fBufferCapacity) {
        // A buffer that belongs to the caller cannot be reallocated; its capacity is a hard limit.
        if (fBuffer != &fHeader && (fFlags & KMESSAGE_OWNS_BUFFER) == 0)
            return STATUS_BUFFER_OVERFLOW;
        // Rounds up to whole steps of 64 bytes, so 72 becomes 128 and several small additions can
        // share one allocation.
        int64 capacity =
            (newSize + kBufferGranularity - 1) / kBufferGranularity * kBufferGranularity;
        if (capacity > INT32_MAX)
            return STATUS_NO_MEMORY;

        void* buffer;
        if (fBuffer == &fHeader) {
            buffer = ::malloc(capacity);
            if (buffer != nullptr)
                memcpy(buffer, &fHeader, kHeaderSize);
        } else {
            // If this fails, the old block stays valid and fBuffer still points to it, so the
            // message is unchanged.
            buffer = ::realloc(fBuffer, capacity);
        }
        if (buffer == nullptr)
            return STATUS_NO_MEMORY;
        fBuffer = buffer;
        fBufferCapacity = (int32)capacity;
        fFlags |= KMESSAGE_OWNS_BUFFER;
    }

    // Padding is zero, so that equal messages have equal bytes.
    int64 oldSize = ContentSize();
    memset(_Bytes() + oldSize, 0, newSize - oldSize);
    _Header()->size = (int32)newSize;
    *_address = _Bytes() + offset;
    *_alignedSize = (int32)(newSize - offset);
    return STATUS_OK;
}

// Appends a field without elements and does not look for the name; the callers have done that.
// From here on this is the last field, and the previous one can no longer grow.
status_t KMessage::_AddField(const char* name, uint32 type, int32 elementSize, KMessageField* field)
{
    size_t nameLength = strlen(name);
    // The longest name, 32744 bytes, gives a header of 32764 bytes, which still fits the signed
    // 16-bit headerSize.
    if (nameLength > kMaxNameLength)
        return STATUS_BAD_VALUE;

    void* address;
    int32 allocated;
    // The base size already holds two name bytes, which leaves room for the terminator. The name
    // "abc" asks for 23 bytes and gets 24.
    status_t status =
        _AllocateSpace((int32)nameLength + kFieldHeaderBaseSize, true, true, &address, &allocated);
    if (status != STATUS_OK)
        return status;

    FieldHeader* header = (FieldHeader*)address;
    header->type = type;
    header->elementSize = elementSize;
    header->elementCount = 0;
    header->fieldSize = allocated;
    header->headerSize = (int16)allocated;
    memcpy(header->name, name, nameLength + 1);

    fLastFieldOffset = (int32)((uint8*)address - _Bytes());
    if (field != nullptr)
        field->SetTo(this, fLastFieldOffset);
    return STATUS_OK;
}

status_t KMessage::_AddFieldData(KMessageField* field, const void* data, int32 elementSize,
                                 int32 elementCount)
{
    // New data goes to the end of the message, so only the last field can take it; for an earlier
    // one it would land inside a later field. `data` must not point into this message, because the
    // buffer may move before it is copied.
    if (field->Message() != this || field->fHeaderOffset != fLastFieldOffset ||
        fLastFieldOffset == 0 || elementSize < 0 || elementCount < 0 || data == nullptr)
        return STATUS_BAD_VALUE;
    if (elementCount == 0)
        return STATUS_OK;

    FieldHeader* header = field->_Header();
    if (header->elementSize >= 0) {
        if (elementSize != header->elementSize)
            return STATUS_BAD_VALUE;
        int64 size = (int64)elementSize * elementCount;
        if (size > INT32_MAX)
            return STATUS_BAD_VALUE;

        void* address;
        int32 allocated;
        // Later batches are not aligned, since ElementAt() expects fixed-size elements without
        // gaps: a second 3-byte element lies at header size + 3.
        status_t status =
            _AllocateSpace((int32)size, header->elementCount == 0, false, &address, &allocated);
        if (status != STATUS_OK)
            return status;
        // The buffer may have moved.
        header = field->_Header();
        memcpy(address, data, size);
        header->elementCount += elementCount;
        header->fieldSize = ContentSize() - fLastFieldOffset;
        return STATUS_OK;
    }

    // Keeps the size word plus the data within an int32.
    if (elementSize > INT32_MAX - 4)
        return STATUS_BAD_VALUE;
    const uint8* element = (const uint8*)data;
    // Count and field size are updated after each element, so if an allocation fails midway, the
    // elements added before it remain and the message stays consistent.
    for (int32 i = 0; i < elementCount; i++, element += elementSize) {
        void* address;
        int32 allocated;
        status_t status = _AllocateSpace(4 + elementSize, true, false, &address, &allocated);
        if (status != STATUS_OK)
            return status;
        header = field->_Header();
        memcpy(address, &elementSize, 4);
        memcpy((uint8*)address + 4, element, elementSize);
        header->elementCount++;
        header->fieldSize = ContentSize() - fLastFieldOffset;
    }
    return STATUS_OK;
}

status_t KMessage::AddField(const char* name, uint32 type, int32 elementSize, KMessageField* field)
{
    if (name == nullptr || type == KMESSAGE_TYPE_ANY)
        return STATUS_BAD_VALUE;
    // The search ignores the type, so a name can be used only once, even for different types.
    KMessageField existing;
    if (FindField(name, &existing) == STATUS_OK)
        return STATUS_NAME_IN_USE;
    return _AddField(name, type, elementSize, field);
}

// New data goes into the field of that name if there is one, which must then
// be of the same type.
status_t KMessage::_FindOrAddField(const char* name, uint32 type, int32 elementSize,
                                   KMessageField* field)
{
    if (FindField(name, field) == STATUS_OK)
        return field->TypeCode() == type ? STATUS_OK : STATUS_BAD_TYPE;
    return _AddField(name, type, elementSize, field);
}

status_t KMessage::AddArray(const char* name, uint32 type, const void* data, int32 elementSize,
                            int32 elementCount)
{
    if (name == nullptr || data == nullptr || type == KMESSAGE_TYPE_ANY || elementSize < 0 ||
        elementCount < 0)
        return STATUS_BAD_VALUE;

    KMessageField field;
    status_t status = _FindOrAddField(name, type, elementSize, &field);
    if (status != STATUS_OK)
        return status;
    // A field found under this name accepts data only if it is the last one and its element size
    // fits; otherwise the result is STATUS_BAD_VALUE.
    return _AddFieldData(&field, data, elementSize, elementCount);
}

status_t KMessage::AddData(const char* name, uint32 type, const void* data, int32 numBytes,
                           bool isFixedSize)
{
    if (name == nullptr || data == nullptr || type == KMESSAGE_TYPE_ANY || numBytes < 0)
        return STATUS_BAD_VALUE;

    KMessageField field;
    // -1 creates a field of variable-size elements. A field that already exists keeps its own
    // kind, and `isFixedSize` has no effect on it.
    status_t status = _FindOrAddField(name, type, isFixedSize ? numBytes : -1, &field);
    if (status != STATUS_OK)
        return status;
    return _AddFieldData(&field, data, numBytes, 1);
}

status_t KMessage::SetData(const char* name, uint32 type, const void* data, int32 numBytes)
{
    // Checked here because overwriting an element in place does not pass through _AllocateSpace(),
    // which otherwise guards read-only messages.
    if (_IsReadOnly())
        return STATUS_NOT_ALLOWED;
    if (name == nullptr || data == nullptr || type == KMESSAGE_TYPE_ANY || numBytes < 0)
        return STATUS_BAD_VALUE;

    KMessageField field;
    if (FindField(name, &field) == STATUS_OK) {
        // An overwrite cannot change the size. Variable-size fields report -1, which never equals
        // `numBytes`, so they are refused as well.
        if (field.TypeCode() != type || field.ElementSize() != numBytes)
            return STATUS_BAD_VALUE;
        // Replaces element 0 and leaves any others alone. As nothing grows, this works for every
        // field, not just the last.
        if (field.CountElements() > 0) {
            memcpy((void*)field.ElementAt(0), data, numBytes);
            return STATUS_OK;
        }
    } else {
        status_t status = _AddField(name, type, numBytes, &field);
        if (status != STATUS_OK)
            return status;
    }
    return _AddFieldData(&field, data, numBytes, 1);
}

// Tells whether a field really starts at this offset by walking all of them. A KMessageField may
// have been set before the message received other content, and its offset could then point into
// the middle of something.
bool KMessage::_IsFieldOffset(int32 offset) const
{
    if (fLastFieldOffset == 0)
        return false;
    for (int32 fieldOffset = kHeaderSize; fieldOffset <= fLastFieldOffset;
         fieldOffset = _NextFieldOffset(fieldOffset)) {
        if (fieldOffset == offset)
            return true;
    }
    return false;
}

int32 KMessage::_NextFieldOffset(int32 offset) const
{
    const FieldHeader* header = (const FieldHeader*)(_Bytes() + offset);
    // Matches the aligned address at which _AllocateSpace() places the next field header.
    return (int32)align4((int64)offset + header->fieldSize);
}

// An unset field starts the iteration, and each call moves it on by one. After the last field it
// stays where it is and the result is STATUS_NAME_NOT_FOUND.
status_t KMessage::GetNextField(KMessageField* field) const
{
    if (field == nullptr)
        return STATUS_BAD_VALUE;

    int32 offset;
    if (field->Message() == nullptr) {
        offset = kHeaderSize;
    } else {
        if (field->Message() != this || !_IsFieldOffset(field->fHeaderOffset))
            return STATUS_BAD_VALUE;
        if (field->fHeaderOffset == fLastFieldOffset)
            return STATUS_NAME_NOT_FOUND;
        offset = _NextFieldOffset(field->fHeaderOffset);
    }
    if (fLastFieldOffset == 0)
        return STATUS_NAME_NOT_FOUND;

    // Dropping const does not open a read-only message: additions made through the field still end
    // up in _AllocateSpace(), which refuses them.
    field->SetTo(const_cast<KMessage*>(this), offset);
    return STATUS_OK;
}

status_t KMessage::FindField(const char* name, KMessageField* field) const
{
    return FindField(name, KMESSAGE_TYPE_ANY, field);
}

status_t KMessage::FindField(const char* name, uint32 type, KMessageField* field) const
{
    if (name == nullptr)
        return STATUS_BAD_VALUE;

    if (fLastFieldOffset == 0)
        return STATUS_NAME_NOT_FOUND;
    for (int32 offset = kHeaderSize; offset <= fLastFieldOffset;
         offset = _NextFieldOffset(offset)) {
        const FieldHeader* header = (const FieldHeader*)(_Bytes() + offset);
        // A field with the right name but another type is skipped and the search goes on. `field`
        // may be null for a mere existence test, and is left untouched when nothing matches.
        if ((type == KMESSAGE_TYPE_ANY || header->type == type) &&
            strcmp(header->name, name) == 0) {
            if (field != nullptr)
                field->SetTo(const_cast<KMessage*>(this), offset);
            return STATUS_OK;
        }
    }
    return STATUS_NAME_NOT_FOUND;
}

status_t KMessage::FindData(const char* name, uint32 type, const void** data, int32* numBytes) const
{
    return FindData(name, type, 0, data, numBytes);
}

status_t KMessage::FindData(const char* name, uint32 type, int32 index, const void** data,
                            int32* numBytes) const
{
    KMessageField field;
    status_t status = FindField(name, type, &field);
    if (status != STATUS_OK)
        return status;

    int32 size;
    const void* element = field.ElementAt(index, &size);
    // The name and type were found, so a null element means that the index is out of range or the
    // field is empty.
    if (element == nullptr)
        return STATUS_BAD_INDEX;
    if (data != nullptr)
        *data = element;
    if (numBytes != nullptr)
        *numBytes = size;
    return STATUS_OK;
}

status_t KMessage::SetInt32(const char* name, int32 value)
{
    return SetData(name, KMESSAGE_TYPE_INT32, &value, sizeof(value));
}

status_t KMessage::SetInt64(const char* name, int64 value)
{
    return SetData(name, KMESSAGE_TYPE_INT64, &value, sizeof(value));
}

status_t KMessage::SetBool(const char* name, bool value)
{
    // Stored as one byte of 0 or 1, so the format does not depend on the compiler's size of bool.
    uint8 byte = value ? 1 : 0;
    return SetData(name, KMESSAGE_TYPE_BOOL, &byte, 1);
}

status_t KMessage::AddString(const char* name, const char* value)
{
    if (value == nullptr)
        return STATUS_BAD_VALUE;
    // The terminator is stored too, so that GetString() can return a pointer straight into the
    // message.
    size_t size = strlen(value) + 1;
    if (size > INT32_MAX)
        return STATUS_BAD_VALUE;
    // Variable-size elements let strings of different lengths share one field when the same name
    // is added repeatedly.
    return AddData(name, KMESSAGE_TYPE_STRING, value, (int32)size, false);
}

namespace
{

// Copies element 0 of a field when it has exactly the expected size.
bool find_value(const KMessage& message, const char* name, uint32 type, void* value, int32 size)
{
    const void* data;
    int32 numBytes;
    if (message.FindData(name, type, &data, &numBytes) != STATUS_OK || numBytes != size)
        return false;
    // Copied rather than read through a pointer, because elements are only 4-byte aligned and an
    // int64 may need more.
    memcpy(value, data, size);
    return true;
}

} // namespace

int32 KMessage::GetInt32(const char* name, int32 defaultValue) const
{
    int32 value;
    return find_value(*this, name, KMESSAGE_TYPE_INT32, &value, sizeof(value)) ? value
                                                                               : defaultValue;
}

int64 KMessage::GetInt64(const char* name, int64 defaultValue) const
{
    int64 value;
    return find_value(*this, name, KMESSAGE_TYPE_INT64, &value, sizeof(value)) ? value
                                                                               : defaultValue;
}

bool KMessage::GetBool(const char* name, bool defaultValue) const
{
    uint8 value;
    // Any byte other than 0 counts as true, not just the 1 that SetBool() writes.
    return find_value(*this, name, KMESSAGE_TYPE_BOOL, &value, 1) ? value != 0 : defaultValue;
}

const char* KMessage::GetString(const char* name, const char* defaultValue) const
{
    const void* data;
    int32 size;
    // Adopting a buffer checks sizes but not the contents of elements, so the terminator is
    // verified here. Testing for size 0 first keeps the index `size - 1` from becoming negative.
    // The returned pointer refers to the message's buffer and is valid only as long as that is
    // neither moved nor released.
    if (FindData(name, KMESSAGE_TYPE_STRING, &data, &size) != STATUS_OK || size == 0 ||
        ((const char*)data)[size - 1] != '\0')
        return defaultValue;
    return (const char*)data;
}

} // namespace VPrivate

// A flat message: named, typed fields in one contiguous, position-independent
// buffer that can be copied byte for byte into the kernel's memory and read
// there. The buffer layout is shared with the kernel.
#ifndef SUPPORT_KMESSAGE_H
#define SUPPORT_KMESSAGE_H

#include "support/SupportDefs.h"

// Field types, stored as 32-bit values.
enum : uint32 {
    KMESSAGE_TYPE_INT32 = 0x4c4f4e47,  // "LONG"
    KMESSAGE_TYPE_INT64 = 0x4c4c4e47,  // "LLNG"
    KMESSAGE_TYPE_BOOL = 0x424f4f4c,   // "BOOL"
    KMESSAGE_TYPE_STRING = 0x43535452, // "CSTR", NUL-terminated, variable size
    KMESSAGE_TYPE_RAW = 0x52415754,    // "RAWT"
    KMESSAGE_TYPE_ANY = 0x414e5954,    // "ANYT", matches every type in lookups
};

namespace VPrivate
{

class KMessage;

// A cursor on one field of a message.
class KMessageField
{
public:
    KMessageField() = default;

    void SetTo(KMessage* message, int32 headerOffset);
    void Unset();

    KMessage* Message() const { return fMessage; }

    const char* Name() const;
    uint32 TypeCode() const;
    bool HasFixedElementSize() const;
    // -1 for variable-size elements or an unset cursor.
    int32 ElementSize() const;
    int32 CountElements() const;

    // Null for an index outside [0, CountElements()).
    const void* ElementAt(int32 index, int32* _size = nullptr) const;

    status_t AddElement(const void* data, int32 size = -1);
    // A negative elementSize stands for the field's fixed element size.
    status_t AddElements(const void* data, int32 count, int32 elementSize = -1);

private:
    friend class KMessage;

    struct FieldHeader* _Header() const;

    KMessage* fMessage = nullptr;
    int32 fHeaderOffset = 0;
};

class KMessage
{
public:
    enum {
        // The buffer comes from the heap and is freed with the message.
        KMESSAGE_OWNS_BUFFER = 0x01,
        // The buffer holds a message already: validate and adopt it.
        KMESSAGE_ADOPT_BUFFER = 0x02,
        // Work on a heap copy of the buffer (with KMESSAGE_ADOPT_BUFFER).
        KMESSAGE_COPY_BUFFER = 0x04,
        // Adding or changing fields fails (with KMESSAGE_ADOPT_BUFFER).
        KMESSAGE_READ_ONLY = 0x08,
    };

    static constexpr int32 kHeaderSize = 28;
    static constexpr uint32 kMagic = 0x6b4d7347;

    KMessage();
    explicit KMessage(uint32 what);
    ~KMessage();

    KMessage(const KMessage&) = delete;
    KMessage& operator=(const KMessage&) = delete;

    status_t SetTo(uint32 what, uint32 flags = 0);
    // A caller's buffer: with KMESSAGE_ADOPT_BUFFER it is validated and
    // adopted (a negative size is then read from the buffer), otherwise a
    // fresh message is written into it. It never grows unless it is owned.
    status_t SetTo(void* buffer, int32 bufferSize, uint32 what, uint32 flags = 0);
    // Adopts a finished message read-only.
    status_t SetTo(const void* buffer, int32 bufferSize = -1, uint32 flags = 0);
    void Unset();

    const void* Buffer() const { return fBuffer; }
    int32 BufferCapacity() const { return fBufferCapacity; }
    int32 ContentSize() const;

    uint32 What() const;
    void SetWhat(uint32 what);
    bool IsEmpty() const { return fLastFieldOffset == 0; }

    int32 Sender() const;
    int32 TargetToken() const;
    int32 ReplyPort() const;
    int32 ReplyToken() const;
    status_t SetDeliveryInfo(int32 targetToken, int32 replyPort, int32 replyToken, int32 sender);

    status_t AddField(const char* name, uint32 type, int32 elementSize = -1,
                      KMessageField* field = nullptr);
    status_t AddData(const char* name, uint32 type, const void* data, int32 numBytes,
                     bool isFixedSize = true);
    status_t AddArray(const char* name, uint32 type, const void* data, int32 elementSize,
                      int32 elementCount);
    // Overwrites element 0 of a fixed-size field in place, or adds it.
    status_t SetData(const char* name, uint32 type, const void* data, int32 numBytes);

    status_t FindField(const char* name, KMessageField* field) const;
    status_t FindField(const char* name, uint32 type, KMessageField* field) const;
    status_t GetNextField(KMessageField* field) const;

    status_t FindData(const char* name, uint32 type, const void** data, int32* numBytes) const;
    status_t FindData(const char* name, uint32 type, int32 index, const void** data,
                      int32* numBytes) const;

    // Typed helpers over SetData, AddData and FindData. Elements need not be
    // aligned to their type, so values are copied rather than dereferenced.
    status_t SetInt32(const char* name, int32 value);
    status_t SetInt64(const char* name, int64 value);
    status_t SetBool(const char* name, bool value);
    status_t AddString(const char* name, const char* value);
    int32 GetInt32(const char* name, int32 defaultValue) const;
    int64 GetInt64(const char* name, int64 defaultValue) const;
    bool GetBool(const char* name, bool defaultValue) const;
    const char* GetString(const char* name, const char* defaultValue) const;

private:
    friend class KMessageField;

    struct Header {
        uint32 magic;
        int32 size;
        uint32 what;
        int32 sender;
        int32 targetToken;
        int32 replyPort;
        int32 replyToken;
    };

    Header* _Header() const { return (Header*)fBuffer; }
    uint8* _Bytes() const { return (uint8*)fBuffer; }
    bool _IsReadOnly() const;
    void _InitEmpty(uint32 what);
    status_t _InitFromBuffer(bool sizeFromBuffer);
    bool _IsFieldOffset(int32 offset) const;
    int32 _NextFieldOffset(int32 offset) const;

    status_t _AllocateSpace(int32 size, bool alignAddress, bool alignSize, void** _address,
                            int32* _alignedSize);
    status_t _AddField(const char* name, uint32 type, int32 elementSize, KMessageField* field);
    status_t _FindOrAddField(const char* name, uint32 type, int32 elementSize,
                             KMessageField* field);
    status_t _AddFieldData(KMessageField* field, const void* data, int32 elementSize,
                           int32 elementCount);

    Header fHeader;
    void* fBuffer;
    int32 fBufferCapacity;
    uint32 fFlags;
    // 0 while the message has no field.
    int32 fLastFieldOffset;
};

} // namespace VPrivate

#endif

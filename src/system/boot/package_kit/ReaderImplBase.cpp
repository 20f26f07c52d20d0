#include "package_kit/ReaderImplBase.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "support/ZlibCompressionAlgorithm.h"
#include "support/ZstdCompressionAlgorithm.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

PackageFileSection::~PackageFileSection()
{
    // The strings table holds pointers into data, so freeing the two blocks releases everything
    // and no entry is freed by itself.
    free(data);
    free(strings);
}

// #pragma mark - AttributeHandler

ReaderImplBase::AttributeHandler::~AttributeHandler() {}

// Accepts the attribute and leaves the handler slot untouched. If the attribute has children, the
// walk sees the slot still null and puts an IgnoreAttributeHandler there.
status_t ReaderImplBase::AttributeHandler::HandleAttribute(AttributeHandlerContext*, uint8,
                                                           const VPackageAttributeValue&,
                                                           AttributeHandler**)
{
    return STATUS_OK;
}

status_t ReaderImplBase::AttributeHandler::NotifyDone(AttributeHandlerContext*)
{
    return STATUS_OK;
}

// Suits handlers created with new. The walk and the unwinding both spare the root handler this
// call, so a root may live on the stack of the caller.
status_t ReaderImplBase::AttributeHandler::Delete(AttributeHandlerContext*)
{
    delete this;
    return STATUS_OK;
}

// #pragma mark - LowLevelAttributeHandler

// An id no attribute can have marks the root.
static const uint8 kNoAttributeID = FPKG_ATTRIBUTE_ID_ENUM_COUNT;

ReaderImplBase::LowLevelAttributeHandler::LowLevelAttributeHandler()
    : fParentToken(nullptr), fToken(nullptr), fID(kNoAttributeID)
{
}

ReaderImplBase::LowLevelAttributeHandler::LowLevelAttributeHandler(
    uint8 id, const VPackageAttributeValue& value, void* parentToken, void* token)
    : fParentToken(parentToken), fToken(token), fID(id), fValue(value)
{
}

// Reports the attribute as soon as it is read. Its end is reported here too if it has no children;
// otherwise the new child handler reports it from NotifyDone, after the children have been seen.
status_t ReaderImplBase::LowLevelAttributeHandler::HandleAttribute(
    AttributeHandlerContext* context, uint8 id, const VPackageAttributeValue& value,
    AttributeHandler** _handler)
{
    VLowLevelPackageContentHandler* handler = context->lowLevelHandler;
    void* token = nullptr;
    status_t status = handler->HandleAttribute((VFPKGAttributeID)id, value, fToken, token);
    if (status != STATUS_OK)
        return status;
    if (_handler == nullptr)
        return handler->HandleAttributeDone((VFPKGAttributeID)id, value, fToken, token);

    // The token this handler stands for becomes the parent token of the child, and the token just
    // filled in by the content handler becomes the child's own.
    LowLevelAttributeHandler* child =
        new (std::nothrow) LowLevelAttributeHandler(id, value, fToken, token);
    if (child == nullptr) {
        // The content handler has already been told of the start, so it gets the matching end even
        // though the walk is about to fail.
        handler->HandleAttributeDone((VFPKGAttributeID)id, value, fToken, token);
        return STATUS_NO_MEMORY;
    }
    *_handler = child;
    return STATUS_OK;
}

status_t ReaderImplBase::LowLevelAttributeHandler::NotifyDone(AttributeHandlerContext* context)
{
    // The root stands for the section and not for an attribute, so there was no start call that an
    // end call could match.
    if (fID == kNoAttributeID)
        return STATUS_OK;
    return context->lowLevelHandler->HandleAttributeDone((VFPKGAttributeID)fID, fValue,
                                                         fParentToken, fToken);
}

// #pragma mark - ReaderImplBase

ReaderImplBase::ReaderImplBase(const char* fileType, VErrorOutput* errorOutput)
    : fPackageAttributesSection("package attributes"), fFileType(fileType),
      fErrorOutput(errorOutput), fFile(nullptr), fOwnsFile(false), fMinorFormatVersion(0),
      fCurrentMinorFormatVersion(0), fRawHeapReader(nullptr), fHeapReader(nullptr),
      fCurrentSection(nullptr), fAttributeHandlerStack(nullptr)
{
}

ReaderImplBase::~ReaderImplBase()
{
    // Without a separate cached reader both pointers hold the same object, and this test keeps it
    // from being deleted twice. A separate cached reader goes first, since it was created from the
    // raw one.
    if (fHeapReader != fRawHeapReader)
        delete fHeapReader;
    delete fRawHeapReader;
    // The file goes last because the raw heap reader was constructed with a pointer to it.
    if (fOwnsFile)
        delete fFile;
}

PackageFileHeapReader* ReaderImplBase::DetachRawHeapReader()
{
    PackageFileHeapReader* reader = fRawHeapReader;
    if (fHeapReader != fRawHeapReader)
        delete fHeapReader;
    fHeapReader = nullptr;
    fRawHeapReader = nullptr;
    return reader;
}

// This status is a signal and not a failure: InitHeapReader reacts to it by using the raw reader
// directly. A subclass that wants caching overrides the method and stores its reader in the second
// argument.
status_t ReaderImplBase::CreateCachedHeapReader(PackageFileHeapReader*,
                                                VAbstractBufferedDataReader*&)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

// Ownership is recorded here, before any header check, so a file handed over with keepFile is
// deleted by the destructor even when a later step of Init fails. A null file is refused before
// anything is stored.
status_t ReaderImplBase::_Init(VPositionIO* file, bool keepFile)
{
    if (file == nullptr)
        return STATUS_BAD_VALUE;
    fFile = file;
    fOwnsFile = keepFile;
    return STATUS_OK;
}

// Builds the raw reader for the heap that starts at offset in the file, then asks the subclass for
// a cached reader on top. The members set here stay in place when a later step fails, and the
// destructor cleans them up.
status_t ReaderImplBase::InitHeapReader(uint32 compression, uint32 chunkSize, off_t offset,
                                        uint64 compressedSize, uint64 uncompressedSize)
{
    DecompressionAlgorithmOwner* owner = nullptr;
    switch (compression) {
    case FPKG_COMPRESSION_NONE:
        break;
    case FPKG_COMPRESSION_ZLIB:
        owner =
            DecompressionAlgorithmOwner::Create(new (std::nothrow) VZlibCompressionAlgorithm,
                                                new (std::nothrow) VZlibDecompressionParameters);
        break;
    case FPKG_COMPRESSION_ZSTD:
        owner =
            DecompressionAlgorithmOwner::Create(new (std::nothrow) VZstdCompressionAlgorithm,
                                                new (std::nothrow) VZstdDecompressionParameters);
        break;
    default:
        fErrorOutput->PrintError("Error: Invalid heap compression\n");
        return STATUS_BAD_DATA;
    }
    // The algorithm and parameter objects are allocated without exceptions, so either may be null
    // inside an owner that exists. An uncompressed heap legitimately has no owner and skips the
    // test.
    if (compression != FPKG_COMPRESSION_NONE &&
        (owner == nullptr || owner->Algorithm() == nullptr || owner->GetParameters() == nullptr)) {
        if (owner != nullptr)
            owner->ReleaseReference();
        return STATUS_NO_MEMORY;
    }

    fRawHeapReader = new (std::nothrow) PackageFileHeapReader(
        fErrorOutput, fFile, offset, (off_t)compressedSize, uncompressedSize, owner);
    // The heap reader holds its own reference.
    if (owner != nullptr)
        owner->ReleaseReference();
    // Tested after the release above, so the local reference to the owner is dropped whether or
    // not the allocation worked.
    if (fRawHeapReader == nullptr)
        return STATUS_NO_MEMORY;
    status_t status = fRawHeapReader->Init();
    if (status != STATUS_OK)
        return status;

    status = CreateCachedHeapReader(fRawHeapReader, fHeapReader);
    if (status == STATUS_OPERATION_NOT_SUPPORTED) {
        fHeapReader = fRawHeapReader;
        return STATUS_OK;
    }
    return status;
}

// Checks the sizes taken from a header and places the section so that it ends at endOffset in the
// uncompressed heap. With endOffset 1000 and length 300 the section starts at 700, and 700 can
// serve as the end of a section lying before it. The section is left unchanged if a check fails.
status_t ReaderImplBase::InitSection(PackageFileSection& section, uint64 endOffset, uint64 length,
                                     uint64 maxSaneLength, uint64 stringsLength,
                                     uint64 stringsCount)
{
    // Has to come before the subtraction below, which would wrap around for a length greater than
    // endOffset.
    if (length > endOffset) {
        fErrorOutput->PrintError("Error: %s file %s section size is %lu bytes. This is greater "
                                 "than the available space\n",
                                 fFileType, section.name, (unsigned long)length);
        return STATUS_BAD_DATA;
    }
    // A limit of 0 means no limit. Exceeding it gets a different status from the bad data cases,
    // because the file may be well formed and merely larger than this reader accepts.
    if (maxSaneLength != 0 && length > maxSaneLength) {
        fErrorOutput->PrintError("Error: %s file %s section size is %lu bytes. This is beyond "
                                 "the reader's sanity limit\n",
                                 fFileType, section.name, (unsigned long)length);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    // A table ends with an empty string, so one byte is the length of a table without strings.
    // Lengths 0 and 1 therefore require a count of 0, and longer ones a count above 0: 6 bytes
    // with 2 strings pass, while 6 bytes with 0 strings or 1 byte with 1 string are rejected.
    if ((stringsLength <= 1) != (stringsCount == 0) || stringsLength > length) {
        fErrorOutput->PrintError("Error: strings subsection description of %s file %s section "
                                 "is invalid (%lu strings, length: %lu, section length: %lu)\n",
                                 fFileType, section.name, (unsigned long)stringsCount,
                                 (unsigned long)stringsLength, (unsigned long)length);
        return STATUS_BAD_DATA;
    }
    section.uncompressedLength = (uint32)length;
    section.offset = endOffset - length;
    section.currentOffset = 0;
    section.stringsLength = stringsLength;
    section.stringsCount = stringsCount;
    return STATUS_OK;
}

// Loads a section placed by InitSection and indexes its strings. On success it stays the current
// section, with its offset just past the string table where the attributes begin. On failure the
// buffer remains attached to the section, whose destructor frees it.
status_t ReaderImplBase::PrepareSection(PackageFileSection& section)
{
    // A zero-length section still gets a buffer so that it counts as read.
    section.data = (uint8*)malloc(section.uncompressedLength > 0 ? section.uncompressedLength : 1);
    if (section.data == nullptr) {
        fErrorOutput->PrintError("Error: Out of memory!\n");
        return STATUS_NO_MEMORY;
    }
    status_t status = ReadSection(section);
    if (status != STATUS_OK)
        return status;
    section.currentOffset = 0;
    // ParseStrings takes its section from here and not from an argument.
    SetCurrentSection(&section);
    return ParseStrings();
}

// Builds an array of pointers to the null-terminated strings at the current offset; the characters
// stay in the section's data. The two strings "a" and "bc" take 2 + 3 bytes plus 1 for the closing
// empty string, so stringsLength is 6 and stringsCount 2.
status_t ReaderImplBase::ParseStrings()
{
    PackageFileSection* section = fCurrentSection;
    // Nothing to index, but the offset still has to pass the closing byte if there is one, or it
    // would be read as the first attribute tag.
    if (section->stringsCount == 0) {
        section->currentOffset += section->stringsLength;
        return STATUS_OK;
    }

    // Every string takes at least two bytes, so no valid table holds more
    // strings than it has bytes; a larger count only needs that many slots.
    uint64 capacity = section->stringsCount < section->stringsLength ? section->stringsCount
                                                                     : section->stringsLength;
    section->strings = (char**)malloc((size_t)capacity * sizeof(char*));
    if (section->strings == nullptr) {
        fErrorOutput->PrintError("Error: Out of memory!\n");
        return STATUS_NO_MEMORY;
    }

    const char* position = (const char*)section->data + section->currentOffset;
    const char* end = position + section->stringsLength;
    uint64 found = 0;
    while (true) {
        // Reached when the last string used up the table and left no room for the closing empty
        // string, such as 3 bytes holding just "ab" and its terminator.
        if (position >= end) {
            fErrorOutput->PrintError("Error: Malformed %s strings section\n", section->name);
            return STATUS_BAD_DATA;
        }
        size_t length = strnlen(position, (size_t)(end - position));
        // No terminator within the table. Accepting the string would let it run on into the
        // attribute data.
        if (length == (size_t)(end - position)) {
            fErrorOutput->PrintError("Error: Malformed %s strings section\n", section->name);
            return STATUS_BAD_DATA;
        }
        if (length == 0) {
            position++;
            break;
        }
        // Tested before the pointer is stored, because the array has no more slots than the stated
        // count.
        if (found >= section->stringsCount) {
            fErrorOutput->PrintError("Error: Invalid %s strings section: More strings (%lld) than "
                                     "specified in the header (%lld)\n",
                                     section->name, (long long)found + 1,
                                     (long long)section->stringsCount);
            return STATUS_BAD_DATA;
        }
        section->strings[found++] = (char*)position;
        position += length + 1;
    }

    // The closing empty string must be the last byte of the table. Bytes after it would mean that
    // the stated length and the contents disagree about where the attributes start.
    if (position != end) {
        fErrorOutput->PrintError("Error: %ld excess bytes in %s strings section\n",
                                 (long)(end - position), section->name);
        return STATUS_BAD_DATA;
    }
    if (found != section->stringsCount) {
        fErrorOutput->PrintError("Error: Invalid %s strings section: Less strings (%lld) than "
                                 "specified in the header (%lld)\n",
                                 section->name, (long long)found, (long long)section->stringsCount);
        return STATUS_BAD_DATA;
    }
    section->currentOffset += section->stringsLength;
    return STATUS_OK;
}

// Runs the walk, letting a low-level handler decline the section first. _sectionHandled tells the
// caller whether the bytes were meant to be consumed; it is not written when HandleSectionStart
// itself fails, so the caller has to initialize it.
status_t ReaderImplBase::ParseAttributeTree(AttributeHandlerContext* context, bool& _sectionHandled)
{
    if (context->hasLowLevelHandler) {
        bool handleSection = false;
        status_t status =
            context->lowLevelHandler->HandleSectionStart(context->section, handleSection);
        if (status != STATUS_OK)
            return status;
        if (!handleSection) {
            _sectionHandled = false;
            return STATUS_OK;
        }
    }

    status_t status = _ParseAttributeTree(context);
    if (context->hasLowLevelHandler) {
        // Called even after a failed walk, so that an accepted section start gets its end. The
        // status of the walk wins over the one returned here.
        status_t endStatus = context->lowLevelHandler->HandleSectionEnd(context->section);
        if (status == STATUS_OK)
            status = endStatus;
    }
    _sectionHandled = true;
    return status;
}

status_t ReaderImplBase::ParseSectionWithRoot(AttributeHandlerContext* context,
                                              AttributeHandler* rootAttributeHandler)
{
    // A declined section leaves its root on the stack, since nothing pops it. Dropping the old
    // pointers keeps this walk from building on a handler that may no longer exist.
    ClearAttributeHandlerStack();
    rootAttributeHandler->SetLevel(0);
    PushAttributeHandler(rootAttributeHandler);

    bool sectionHandled = false;
    status_t status = ParseAttributeTree(context, sectionHandled);
    PackageFileSection* section = fCurrentSection;
    // A declined section still has its attributes ahead of the offset, which is no error; the
    // excess test makes sense only after a completed walk.
    if (status == STATUS_OK && sectionHandled &&
        section->currentOffset < section->uncompressedLength) {
        fErrorOutput->PrintError(
            "Error: %llu excess byte(s) in %s section\n",
            (unsigned long long)(section->uncompressedLength - section->currentOffset),
            section->name);
        status = STATUS_BAD_DATA;
    }
    if (status != STATUS_OK) {
        // The content handler hears of the error before the remaining attribute handlers are
        // deleted.
        context->ErrorOccurred();
        _UnwindAttributeHandlerStack(context, rootAttributeHandler);
    }
    return status;
}

// Expects PrepareSection to have run on the section, so that the offset is past the strings. The
// current section is reset on success and failure alike, after the messages that need its name.
status_t ReaderImplBase::ParsePackageAttributesSection(AttributeHandlerContext* context,
                                                       AttributeHandler* rootAttributeHandler)
{
    SetCurrentSection(&fPackageAttributesSection);
    status_t status = ParseSectionWithRoot(context, rootAttributeHandler);
    SetCurrentSection(nullptr);
    return status;
}

// Works from the innermost handler outwards until the stack is empty. The root belongs to the
// caller, so it is removed from the stack but not deleted.
void ReaderImplBase::_UnwindAttributeHandlerStack(AttributeHandlerContext* context,
                                                  AttributeHandler* rootAttributeHandler)
{
    while (AttributeHandler* handler = PopAttributeHandler()) {
        if (handler != rootAttributeHandler)
            handler->Delete(context);
    }
}

// Reads tags until the list of the root is closed. A nonzero tag is an attribute for the handler
// on top of the stack, and one with children pushes a new handler; a zero tag ends the innermost
// open list and pops its handler. Nesting is kept on this linked stack instead of in recursive
// calls.
status_t ReaderImplBase::_ParseAttributeTree(AttributeHandlerContext* context)
{
    int32 level = 0;
    while (true) {
        uint8 id;
        VPackageAttributeValue value;
        bool hasChildren;
        uint64 tag;
        status_t status = _ReadAttribute(id, value, &hasChildren, &tag);
        if (status != STATUS_OK)
            return status;

        // Has to be tested before id, value or hasChildren is used, because _ReadAttribute does
        // not set them for a zero tag.
        if (tag == 0) {
            AttributeHandler* handler = PopAttributeHandler();
            status = handler->NotifyDone(context);
            if (status != STATUS_OK)
                return status;
            // Closing the list at level 0 ends the walk before Delete, which spares the root. With
            // one nested list the level goes from 0 to 1; the first zero tag finds 1, deletes the
            // child and leaves 0, and the second finds 0 and returns.
            if (level-- == 0)
                return STATUS_OK;
            status = handler->Delete(context);
            if (status != STATUS_OK)
                return status;
            continue;
        }

        AttributeHandler* childHandler = nullptr;
        status = CurrentAttributeHandler()->HandleAttribute(context, id, value,
                                                            hasChildren ? &childHandler : nullptr);
        if (status != STATUS_OK)
            return status;
        if (hasChildren) {
            // Children need a handler of their own even when nobody wants them. Without one they
            // would reach the parent's handler, and their zero tag would pop it too early.
            if (childHandler == nullptr) {
                childHandler = new (std::nothrow) IgnoreAttributeHandler;
                if (childHandler == nullptr) {
                    fErrorOutput->PrintError("Error: Out of memory!\n");
                    return STATUS_NO_MEMORY;
                }
            }
            childHandler->SetLevel(++level);
            PushAttributeHandler(childHandler);
        }
    }
}

// Decodes one tag and its value. After subtracting 1, bits 0 to 6 are the id, 7 to 9 the type, 10
// the children flag and 11 to 12 the encoding. Tag 3334 gives 3333, which is id 5, type 2, with
// children, encoding 1.
status_t ReaderImplBase::_ReadAttribute(uint8& _id, VPackageAttributeValue& _value,
                                        bool* _hasChildren, uint64* _tag)
{
    uint64 tag;
    status_t status = ReadUnsignedLEB128(tag);
    if (status != STATUS_OK)
        return status;
    if (_tag != nullptr)
        *_tag = tag;
    if (tag == 0)
        return STATUS_OK;

    // The stored tag is one higher than the packed fields, which leaves 0 free to mark the end of
    // a list.
    uint32 attribute = (uint32)((tag & 0xffff) - 1);
    uint8 id = attribute & 0x7f;
    uint8 type = (attribute >> 7) & 7;
    bool hasChildren = ((attribute >> 10) & 1) != 0;
    uint8 encoding = (attribute >> 11) & 3;

    PackageFileSection* section = fCurrentSection;
    if (type >= FPKG_ATTRIBUTE_TYPE_ENUM_COUNT) {
        fErrorOutput->PrintError("Error: Invalid %s section: attribute type %d not supported!\n",
                                 section->name, type);
        return STATUS_BAD_DATA;
    }
    // The type is fixed by the id, so a handler that knows the id can rely on the kind of value it
    // gets.
    if (id < FPKG_ATTRIBUTE_ID_ENUM_COUNT) {
        uint8 expected = fpkg_attribute_type_for_id(id);
        if (type != expected) {
            fErrorOutput->PrintError("Error: Invalid %s section: unexpected type %d for attribute "
                                     "id %d (expected %d)!\n",
                                     section->name, type, id, expected);
            return STATUS_BAD_DATA;
        }
    } else if (fMinorFormatVersion <= fCurrentMinorFormatVersion) {
        // An unknown id is an error unless the file has a newer minor version than this reader.
        // With file version 1 and reader version 0 it passes, and its value is still decoded so
        // that the cursor moves on to the next tag.
        fErrorOutput->PrintError("Error: Invalid %s section: attribute id %d not supported!\n",
                                 section->name, id);
        return STATUS_BAD_DATA;
    }

    status = ReadAttributeValue(type, encoding, _value);
    if (status != STATUS_OK)
        return status;
    _id = id;
    if (_hasChildren != nullptr)
        *_hasChildren = hasChildren;
    return STATUS_OK;
}

// Decodes a value at the cursor. Integers are stored big-endian in the width given by the
// encoding; strings are either an index into the string table or text placed inline. Both kinds of
// string refer to the section's data.
status_t ReaderImplBase::ReadAttributeValue(uint8 type, uint8 encoding,
                                            VPackageAttributeValue& _value)
{
    PackageFileSection* section = fCurrentSection;
    switch (type) {
    case FPKG_ATTRIBUTE_TYPE_INT:
    case FPKG_ATTRIBUTE_TYPE_UINT: {
        uint64 value;
        status_t status;
        switch (encoding) {
        case FPKG_ATTRIBUTE_ENCODING_INT_8_BIT: {
            uint8 raw;
            status = _ReadSectionBuffer(&raw, sizeof(raw));
            value = raw;
            break;
        }
        case FPKG_ATTRIBUTE_ENCODING_INT_16_BIT: {
            uint16 raw;
            status = _ReadSectionBuffer(&raw, sizeof(raw));
            value = fpkg_from_big_endian(raw);
            break;
        }
        case FPKG_ATTRIBUTE_ENCODING_INT_32_BIT: {
            uint32 raw;
            status = _ReadSectionBuffer(&raw, sizeof(raw));
            value = fpkg_from_big_endian(raw);
            break;
        }
        case FPKG_ATTRIBUTE_ENCODING_INT_64_BIT: {
            uint64 raw;
            status = _ReadSectionBuffer(&raw, sizeof(raw));
            value = fpkg_from_big_endian(raw);
            break;
        }
        default:
            fErrorOutput->PrintError("Error: Invalid %s section: invalid encoding %d for "
                                     "int value type %d\n",
                                     section->name, encoding, type);
            return STATUS_BAD_VALUE;
        }
        if (status != STATUS_OK)
            return status;
        if (type == FPKG_ATTRIBUTE_TYPE_INT)
            _value.SetTo((int64)value);
        else
            _value.SetTo(value);
        return STATUS_OK;
    }

    case FPKG_ATTRIBUTE_TYPE_STRING: {
        if (encoding == FPKG_ATTRIBUTE_ENCODING_STRING_TABLE) {
            uint64 index;
            status_t status = ReadUnsignedLEB128(index);
            if (status != STATUS_OK)
                return status;
            // The index comes from the file, so it is checked before it reaches the array. With 2
            // strings, 0 and 1 are valid; without strings the array is null and every index is
            // refused.
            if (index >= section->stringsCount) {
                fErrorOutput->PrintError("Error: Invalid %s section: string reference (%lld) "
                                         "out of bounds (%lld)\n",
                                         section->name, (long long)index,
                                         (long long)section->stringsCount);
                return STATUS_BAD_DATA;
            }
            _value.SetTo(section->strings[index]);
            return STATUS_OK;
        }
        if (encoding == FPKG_ATTRIBUTE_ENCODING_STRING_INLINE) {
            const char* string;
            status_t status = _ReadString(string, nullptr);
            if (status != STATUS_OK)
                return status;
            _value.SetTo(string);
            return STATUS_OK;
        }
        fErrorOutput->PrintError("Error: Invalid %s section: invalid string encoding (%u)\n",
                                 section->name, encoding);
        return STATUS_BAD_DATA;
    }

    default:
        fErrorOutput->PrintError("Error: Invalid %s section: invalid value type: %d\n",
                                 section->name, type);
        return STATUS_BAD_DATA;
    }
}

// Reads seven bits per byte, lowest group first, while the top bit says that more follow. The
// bytes 0x86 0x1a give 6 + (26 << 7) = 3334.
status_t ReaderImplBase::ReadUnsignedLEB128(uint64& _value)
{
    // Bits beyond 64 carry no meaning and are dropped.
    uint64 result = 0;
    int shift = 0;
    while (true) {
        uint8 byte;
        status_t status = _ReadSectionBuffer(&byte, 1);
        if (status != STATUS_OK)
            return status;
        // Shifting a 64-bit value by 64 or more is undefined in C++, so later groups are read but
        // not added.
        if (shift < 64)
            result |= (uint64)(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            break;
        shift += 7;
    }
    _value = result;
    return STATUS_OK;
}

status_t ReaderImplBase::_ReadSectionBuffer(void* buffer, size_t size)
{
    PackageFileSection* section = fCurrentSection;
    // Compares with the bytes left instead of adding size to the offset, so a large size cannot
    // wrap past the test. This relies on the offset not exceeding the section length. A failed
    // read does not move the cursor.
    if (size > section->uncompressedLength - section->currentOffset) {
        fErrorOutput->PrintError("_ReadSectionBuffer(%lu): read beyond %s end\n",
                                 (unsigned long)size, section->name);
        return STATUS_BAD_DATA;
    }
    memcpy(buffer, section->data + section->currentOffset, size);
    section->currentOffset += size;
    return STATUS_OK;
}

// Hands out a pointer into the section's buffer, not a copy, so the string is valid just as long
// as the section data.
status_t ReaderImplBase::_ReadString(const char*& _string, size_t* _stringLength)
{
    PackageFileSection* section = fCurrentSection;
    const char* string = (const char*)section->data + section->currentOffset;
    size_t maxLength = (size_t)(section->uncompressedLength - section->currentOffset);
    size_t length = strnlen(string, maxLength);
    // No terminator was found before the section ended. This also covers a cursor already at the
    // end, where both lengths are 0.
    if (length == maxLength) {
        fErrorOutput->PrintError("_ReadString(): string extends beyond %s end\n", section->name);
        return STATUS_BAD_DATA;
    }
    _string = string;
    if (_stringLength != nullptr)
        *_stringLength = length;
    // The extra 1 skips the terminator: "abc" moves the cursor by 4.
    section->currentOffset += length + 1;
    return STATUS_OK;
}

// Takes an offset in the file itself, bypassing the heap reader. Init uses it for the header,
// which has to be read before a heap reader can exist.
status_t ReaderImplBase::ReadBuffer(off_t offset, void* buffer, size_t size)
{
    status_t status = fFile->ReadAtExactly(offset, buffer, size);
    if (status != STATUS_OK) {
        fErrorOutput->PrintError("_ReadBuffer(%p, %lu) failed to read data: %s\n", buffer,
                                 (unsigned long)size, boot::strerror(status));
    }
    return status;
}

// The section offset counts uncompressed heap bytes, so this goes through the heap reader and
// needs a successful InitHeapReader. The caller provides a data buffer of at least
// uncompressedLength bytes.
status_t ReaderImplBase::ReadSection(const PackageFileSection& section)
{
    return fHeapReader->ReadData((off_t)section.offset, section.data, section.uncompressedLength);
}

// The links live in the handlers themselves, so pushing cannot fail for lack of memory, but a
// handler can be on the stack just once at a time.
void ReaderImplBase::PushAttributeHandler(AttributeHandler* handler)
{
    handler->parent = fAttributeHandlerStack;
    fAttributeHandlerStack = handler;
}

// Returns null for an empty stack, which is what ends the unwinding loop. Popping does not delete;
// that is left to the caller.
ReaderImplBase::AttributeHandler* ReaderImplBase::PopAttributeHandler()
{
    AttributeHandler* handler = fAttributeHandlerStack;
    if (handler != nullptr) {
        fAttributeHandlerStack = handler->parent;
        handler->parent = nullptr;
    }
    return handler;
}

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

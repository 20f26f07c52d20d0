// The common part of the package reader: header validation, sections and
// their string tables, attribute decoding and the walk of attribute trees
// with a stack of handlers.
#ifndef PACKAGE_KIT_READER_IMPL_BASE_H
#define PACKAGE_KIT_READER_IMPL_BASE_H

#include "package_kit/ErrorOutput.h"
#include "package_kit/PackageContentHandler.h"
#include "package_kit/PackageFileHeapReader.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

// A stretch of the uncompressed heap together with its loaded bytes and a read cursor. It owns
// data and strings and frees both, so it has to be passed by reference: a copy would free the same
// blocks again.
struct PackageFileSection {
    uint32 uncompressedLength;
    uint8* data;
    // Start of the section within the uncompressed heap, not within the file.
    uint64 offset;
    // Read cursor relative to the start of data. It must stay at or below uncompressedLength,
    // because the bounds checks subtract it from that length.
    uint64 currentOffset;
    // Size of the string table in bytes, including the empty string that closes it.
    uint64 stringsLength;
    uint64 stringsCount;
    // Null until a table with at least one string is parsed. The entries point into data and are
    // not freed one by one.
    char** strings;
    const char* name;

    explicit PackageFileSection(const char* sectionName)
        : uncompressedLength(0), data(nullptr), offset(0), currentOffset(0), stringsLength(0),
          stringsCount(0), strings(nullptr), name(sectionName)
    {
    }
    ~PackageFileSection();
};

class ReaderImplBase
{
public:
    struct AttributeHandlerContext;
    struct AttributeHandler;
    struct IgnoreAttributeHandler;
    struct PackageInfoAttributeHandlerBase;
    struct PackageVersionAttributeHandler;
    struct PackageResolvableAttributeHandler;
    struct PackageResolvableExpressionAttributeHandler;
    struct GlobalWritableFileInfoAttributeHandler;
    struct UserSettingsFileInfoAttributeHandler;
    struct UserAttributeHandler;
    struct PackageAttributeHandler;
    struct LowLevelAttributeHandler;

    ReaderImplBase(const char* fileType, VErrorOutput* errorOutput);
    virtual ~ReaderImplBase();

    VErrorOutput* ErrorOutput() const { return fErrorOutput; }
    VPositionIO* File() const { return fFile; }
    uint16 MinorFormatVersion() const { return fMinorFormatVersion; }
    PackageFileHeapReader* RawHeapReader() const { return fRawHeapReader; }
    VAbstractBufferedDataReader* HeapReader() const { return fHeapReader; }
    // Hands the raw heap reader over with the chunks and stored bytes it
    // holds; this reader reads no heap data after.
    PackageFileHeapReader* DetachRawHeapReader();

protected:
    // Lets a subclass put a cache in front of the raw heap reader. A reader stored in
    // _cachedReader belongs to this object, which deletes it before the raw one;
    // STATUS_OPERATION_NOT_SUPPORTED selects the raw reader instead.
    virtual status_t CreateCachedHeapReader(PackageFileHeapReader* heapReader,
                                            VAbstractBufferedDataReader*& _cachedReader);
    // An override has to consume exactly the bytes of the value, because the next tag is read from
    // wherever the cursor is left.
    virtual status_t ReadAttributeValue(uint8 type, uint8 encoding, VPackageAttributeValue& _value);

    status_t _Init(VPositionIO* file, bool keepFile);
    template <typename Header, uint32 kMagic, uint16 kVersion, uint16 kMinorVersion>
    status_t Init(VPositionIO* file, bool keepFile, Header& header, uint32 flags);
    status_t InitHeapReader(uint32 compression, uint32 chunkSize, off_t offset,
                            uint64 compressedSize, uint64 uncompressedSize);
    status_t InitSection(PackageFileSection& section, uint64 endOffset, uint64 length,
                         uint64 maxSaneLength, uint64 stringsLength, uint64 stringsCount);
    status_t PrepareSection(PackageFileSection& section);
    status_t ParseStrings();

    // Expects a root handler on the stack and a current section whose offset is at the first
    // attribute tag; ParseSectionWithRoot arranges the former.
    status_t ParseAttributeTree(AttributeHandlerContext* context, bool& _sectionHandled);
    status_t ParsePackageAttributesSection(AttributeHandlerContext* context,
                                           AttributeHandler* rootAttributeHandler);
    // Parses the current section from its current offset with the given
    // root handler; reports excess bytes and unwinds the stack on failure.
    status_t ParseSectionWithRoot(AttributeHandlerContext* context,
                                  AttributeHandler* rootAttributeHandler);

    status_t ReadUnsignedLEB128(uint64& _value);
    status_t ReadBuffer(off_t offset, void* buffer, size_t size);
    status_t ReadSection(const PackageFileSection& section);

    PackageFileSection* CurrentSection() const { return fCurrentSection; }
    void SetCurrentSection(PackageFileSection* section) { fCurrentSection = section; }

    // Forgets the handlers without deleting them, so it is no substitute for unwinding after a
    // failed walk.
    void ClearAttributeHandlerStack() { fAttributeHandlerStack = nullptr; }
    void PushAttributeHandler(AttributeHandler* handler);
    AttributeHandler* PopAttributeHandler();
    AttributeHandler* CurrentAttributeHandler() const { return fAttributeHandlerStack; }

    // Kept in the base because ParsePackageAttributesSection works on it; it has to be initialized
    // and prepared before that call.
    PackageFileSection fPackageAttributesSection;

private:
    status_t _ParseAttributeTree(AttributeHandlerContext* context);
    status_t _ReadAttribute(uint8& _id, VPackageAttributeValue& _value, bool* _hasChildren,
                            uint64* _tag);
    status_t _ReadSectionBuffer(void* buffer, size_t size);
    status_t _ReadString(const char*& _string, size_t* _stringLength);
    void _UnwindAttributeHandlerStack(AttributeHandlerContext* context,
                                      AttributeHandler* rootAttributeHandler);

    // Used in messages. The pointer is stored and not the text, so the string must outlive the
    // reader.
    const char* fFileType;
    VErrorOutput* fErrorOutput;
    VPositionIO* fFile;
    // Whether the destructor deletes fFile. It stays false until _Init accepts a file.
    bool fOwnsFile;
    // Minor version from the file's header, set by Init next to the minor version this reader
    // knows. Attribute ids outside the known range are tolerated just when the file's number is
    // the higher one.
    uint16 fMinorFormatVersion;
    uint16 fCurrentMinorFormatVersion;
    PackageFileHeapReader* fRawHeapReader;
    // Either a separate cached reader or the same object as fRawHeapReader. Code that deletes or
    // replaces one of them has to allow for both cases.
    VAbstractBufferedDataReader* fHeapReader;
    // Implicit argument of the decoding methods, which read from it without a null check. Not
    // owned.
    PackageFileSection* fCurrentSection;
    // Innermost handler, linked to the outer ones through their parent pointers; null while no
    // walk is under way.
    AttributeHandler* fAttributeHandlerStack;
};

// Carries the receiver of a walk and its settings to every attribute handler. The constructor
// chosen decides which kind of content handler is in use.
struct ReaderImplBase::AttributeHandlerContext {
    VErrorOutput* errorOutput;
    // Both members share storage, so hasLowLevelHandler has to be consulted before either is used.
    // Each constructor sets the pointer and the flag together.
    union {
        VPackageContentHandler* packageContentHandler;
        VLowLevelPackageContentHandler* lowLevelHandler;
    };
    bool hasLowLevelHandler;
    bool ignoreUnknownAttributes;
    // Passed to a low-level handler at the start and end of a section so that it can tell which
    // one is being walked.
    VFPKGPackageSectionID section;

    AttributeHandlerContext(VErrorOutput* output, VPackageContentHandler* handler,
                            VFPKGPackageSectionID sectionID, bool ignoreUnknown)
        : errorOutput(output), packageContentHandler(handler), hasLowLevelHandler(false),
          ignoreUnknownAttributes(ignoreUnknown), section(sectionID)
    {
    }

    AttributeHandlerContext(VErrorOutput* output, VLowLevelPackageContentHandler* handler,
                            VFPKGPackageSectionID sectionID, bool ignoreUnknown)
        : errorOutput(output), lowLevelHandler(handler), hasLowLevelHandler(true),
          ignoreUnknownAttributes(ignoreUnknown), section(sectionID)
    {
    }

    // ParseSectionWithRoot calls this once for a failed section, whatever step failed.
    void ErrorOccurred()
    {
        if (hasLowLevelHandler)
            lowLevelHandler->HandleErrorOccurred();
        else
            packageContentHandler->HandleErrorOccurred();
    }
};

// Receives the attributes of one list. The walk calls HandleAttribute for each entry, NotifyDone
// when the list closes and then Delete. If the walk fails, handlers still on the stack get Delete
// without NotifyDone, so cleanup must not depend on NotifyDone.
struct ReaderImplBase::AttributeHandler {
    // Next outer handler while this one is on the stack. Set by the push and cleared by the pop;
    // it does not imply ownership.
    AttributeHandler* parent = nullptr;
    // Nesting depth: 0 for the root, 1 for the handler of a list directly below it.
    int32 level = 0;

    virtual ~AttributeHandler();

    void SetLevel(int32 newLevel) { level = newLevel; }

    // `_handler` is null for an attribute without children; otherwise the
    // handler may store a handler for the children in it.
    virtual status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                                     const VPackageAttributeValue& value,
                                     AttributeHandler** _handler);
    // Also called for the root, just before the walk ends. The handler is already off the stack by
    // then, so the current handler is its parent.
    virtual status_t NotifyDone(AttributeHandlerContext* context);
    // Not called for the root. The default deletes the object, so a handler that is not allocated
    // with new needs an override.
    virtual status_t Delete(AttributeHandlerContext* context);
};

// Skips a whole subtree with the inherited defaults. Lists nested inside it get a further handler
// of this type, so the stack stays in step with the zero tags.
struct ReaderImplBase::IgnoreAttributeHandler : AttributeHandler {
};

// Common base of handlers that fill in a package info value owned elsewhere. The value is held by
// reference and therefore has to outlive the handler.
struct ReaderImplBase::PackageInfoAttributeHandlerBase : AttributeHandler {
    explicit PackageInfoAttributeHandlerBase(VPackageInfoAttributeValue& value)
        : fPackageInfoValue(value)
    {
    }

    status_t NotifyDone(AttributeHandlerContext* context) override;

protected:
    // Passes over an id the handler does not know when unknown attributes
    // are ignored, else prints the handler's message.
    status_t UnexpectedAttribute(AttributeHandlerContext* context, uint8 id,
                                 const char* what) const;

    VPackageInfoAttributeValue& fPackageInfoValue;
};

struct ReaderImplBase::PackageVersionAttributeHandler : PackageInfoAttributeHandlerBase {
    PackageVersionAttributeHandler(VPackageInfoAttributeValue& value,
                                   VPackageVersionData& versionData, bool notify)
        : PackageInfoAttributeHandlerBase(value), fPackageVersionData(versionData), fNotify(notify)
    {
    }

    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;
    status_t NotifyDone(AttributeHandlerContext* context) override;

private:
    // A second reference besides the inherited one, so the version data can lie anywhere but has
    // to outlive this handler as well.
    VPackageVersionData& fPackageVersionData;
    bool fNotify;
};

struct ReaderImplBase::PackageResolvableAttributeHandler : PackageInfoAttributeHandlerBase {
    using PackageInfoAttributeHandlerBase::PackageInfoAttributeHandlerBase;
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;
};

struct ReaderImplBase::PackageResolvableExpressionAttributeHandler
    : PackageInfoAttributeHandlerBase {
    using PackageInfoAttributeHandlerBase::PackageInfoAttributeHandlerBase;
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;
};

struct ReaderImplBase::GlobalWritableFileInfoAttributeHandler : PackageInfoAttributeHandlerBase {
    using PackageInfoAttributeHandlerBase::PackageInfoAttributeHandlerBase;
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;
};

struct ReaderImplBase::UserSettingsFileInfoAttributeHandler : PackageInfoAttributeHandlerBase {
    using PackageInfoAttributeHandlerBase::PackageInfoAttributeHandlerBase;
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;
};

struct ReaderImplBase::UserAttributeHandler : PackageInfoAttributeHandlerBase {
    using PackageInfoAttributeHandlerBase::PackageInfoAttributeHandlerBase;
    ~UserAttributeHandler() override;
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;
    status_t NotifyDone(AttributeHandlerContext* context) override;

private:
    const char** fGroups = nullptr;
    size_t fGroupCount = 0;
    size_t fGroupCapacity = 0;
};

// Holds the value itself, where the handlers derived from PackageInfoAttributeHandlerBase refer to
// one. A handler pushed above this one may refer to it, since the stack removes inner handlers
// first.
struct ReaderImplBase::PackageAttributeHandler : AttributeHandler {
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;

protected:
    VPackageInfoAttributeValue fPackageInfoValue;
};

// Forwards raw attributes to a low-level content handler and keeps what the closing call needs:
// id, value and both tokens. The attribute it stands for is the one whose children it receives.
struct ReaderImplBase::LowLevelAttributeHandler : AttributeHandler {
    // The root handler has no id and reports nothing when done.
    LowLevelAttributeHandler();
    LowLevelAttributeHandler(uint8 id, const VPackageAttributeValue& value, void* parentToken,
                             void* token);

    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override;
    status_t NotifyDone(AttributeHandlerContext* context) override;

private:
    // Tokens are opaque here: they come from the content handler and are passed back to it without
    // being read or freed.
    void* fParentToken;
    void* fToken;
    uint8 fID;
    VPackageAttributeValue fValue;
};

// Reports a finished package attribute value: an unsupported value counts as
// handled when unknown attributes are ignored; the value is cleared.
status_t report_package_attribute(ReaderImplBase::AttributeHandlerContext* context,
                                  VPackageInfoAttributeValue& value);

// Reads and checks the header, then sets up the heap reader. The Header type has to supply the
// fields used below, stored big-endian, with the header at offset 0 and the heap at its end. The
// caller's header is filled in, so it can go on to read fields of its own.
template <typename Header, uint32 kMagic, uint16 kVersion, uint16 kMinorVersion>
status_t ReaderImplBase::Init(VPositionIO* file, bool keepFile, Header& header, uint32 flags)
{
    status_t status = _Init(file, keepFile);
    if (status != STATUS_OK)
        return status;

    off_t fileSize = 0;
    bool sizeKnown = true;
    status = fFile->GetSize(&fileSize);
    // Some inputs cannot tell their size. The two comparisons with the real file size are then
    // skipped, and the total size in the header is the sole bound for the heap.
    if (status == STATUS_OPERATION_NOT_SUPPORTED) {
        sizeKnown = false;
    } else if (status != STATUS_OK) {
        fErrorOutput->PrintError("Error: Failed to get size of %s file: %s\n", fFileType,
                                 boot::strerror(status));
        return status;
    }
    if (sizeKnown && fileSize < (off_t)sizeof(header)) {
        fErrorOutput->PrintError("Error: Invalid %s file: Length shorter than header!\n",
                                 fFileType);
        return STATUS_BAD_DATA;
    }

    status = ReadBuffer(0, &header, sizeof(header));
    if (status != STATUS_OK)
        return status;

    if (fpkg_from_big_endian(header.magic) != kMagic) {
        fErrorOutput->PrintError("Error: Invalid %s file: Invalid magic\n", fFileType);
        return STATUS_BAD_DATA;
    }
    uint16 version = fpkg_from_big_endian(header.version);
    if (version != kVersion) {
        // Bit 0 of flags silences this message and no other. The separate status lets a caller
        // tell an unsupported version from a damaged file.
        if ((flags & 1) == 0) {
            fErrorOutput->PrintError("Error: Invalid/unsupported %s file version (%d)\n", fFileType,
                                     version);
        }
        return STATUS_MISMATCHED_VALUES;
    }
    // A different minor version is not refused. The pair is kept so that _ReadAttribute can decide
    // how strict to be about unknown ids.
    fMinorFormatVersion = fpkg_from_big_endian(header.minor_version);
    fCurrentMinorFormatVersion = kMinorVersion;

    uint64 headerSize = fpkg_from_big_endian(header.header_size);
    // The header may be larger than the struct, in which case the extra bytes are skipped because
    // the heap starts at headerSize. A smaller value would place the heap inside the header just
    // read.
    if (headerSize < sizeof(header)) {
        fErrorOutput->PrintError("Error: Invalid %s file: Invalid header size (%lu)\n", fFileType,
                                 (unsigned long)headerSize);
        return STATUS_BAD_DATA;
    }
    uint64 totalSize = fpkg_from_big_endian(header.total_size);
    if (sizeKnown && totalSize != (uint64)fileSize) {
        fErrorOutput->PrintError("Error: Invalid %s file: Total size in header (%lu) doesn't agree "
                                 "with total file size (%ld)\n",
                                 fFileType, (unsigned long)totalSize, (long)fileSize);
        return STATUS_BAD_DATA;
    }
    uint64 heapSizeCompressed = fpkg_from_big_endian(header.heap_size_compressed);
    // The first comparison keeps the subtraction from wrapping. With a total of 1000 and a header
    // of 80, a heap of 900 leaves 100 and passes, while one of 950 leaves 50 and is rejected.
    // Unused bytes after the heap are allowed.
    if (totalSize < heapSizeCompressed || totalSize - heapSizeCompressed < headerSize) {
        fErrorOutput->PrintError("Error: Invalid %s file: Heap size in header (%lu) doesn't agree "
                                 "with total file size (%lu) and heap offset (%lu)\n",
                                 fFileType, (unsigned long)heapSizeCompressed,
                                 (unsigned long)totalSize, (unsigned long)headerSize);
        return STATUS_BAD_DATA;
    }

    return InitHeapReader(fpkg_from_big_endian(header.heap_compression),
                          fpkg_from_big_endian(header.heap_chunk_size), (off_t)headerSize,
                          heapSizeCompressed, fpkg_from_big_endian(header.heap_size_uncompressed));
}

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

#endif

/*
 * Opens a package file, finds its package attributes and TOC sections in the heap and turns their
 * attribute trees into calls on a content handler. Init() must succeed first, as it sets the heap
 * size and section bounds that later checks use. ParseContent() then prepares both sections and
 * walks the package attributes before the TOC, with one context and one root handler. Handlers for
 * entries and file attributes are allocated as the tree is descended, gather values, report to the
 * content handler and free themselves in Delete().
 */
#include "package_kit/PackageReaderImpl.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <string.h>
#include <sys/stat.h>

#include "loader/vfs.h"
#include "support/FdIO.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

// Sections larger than these are not read.
static const uint64 kMaxTOCSize = 64 * 1024 * 1024;
static const uint64 kMaxPackageAttributesSize = 1024 * 1024;

// Each mode joins POSIX file type bits with permissions: 0100000 (regular file) with 0644, 040000
// (directory) with 0755, 0120000 (symlink) with 0777.
static const uint32 kRegularFileMode = 0100644;
static const uint32 kDirectoryMode = 040755;
static const uint32 kSymlinkMode = 0120777;

// A name must be a single path component, so that joining names down the tree stays below the
// parent. "lib" passes, while "", ".." and "a/b" fail. The name must not be null.
static bool is_valid_entry_name(const char* name)
{
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strchr(name, '/') == nullptr;
}

// #pragma mark - AttributeAttributeHandler

struct PackageReaderImpl::AttributeAttributeHandler : AttributeHandler {
    // The entry is borrowed from the EntryAttributeHandler that creates this handler, and must
    // stay alive until Delete() has reported the attribute.
    AttributeAttributeHandler(VPackageEntry* entry, const char* name)
        : fEntry(entry), fAttribute(name)
    {
    }

    // Only gathers values, so type and data may come in either order; other IDs are ignored.
    // Nothing is reported before Delete().
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override
    {
        switch (id) {
        case FPKG_ATTRIBUTE_ID_FILE_ATTRIBUTE_TYPE:
            fAttribute.SetType((uint32)value.unsignedInt);
            break;
        case FPKG_ATTRIBUTE_ID_DATA:
            set_data(fAttribute.Data(), value);
            break;
        }
        return STATUS_OK;
    }

    status_t Delete(AttributeHandlerContext* context) override
    {
        // By now the attribute's values have been gathered. The content handler gets the address
        // of a member that goes away with this object on the next line, so the pointer is good
        // only during the call.
        status_t status = context->packageContentHandler->HandleEntryAttribute(fEntry, &fAttribute);
        delete this;
        return status;
    }

    // Also used for an entry's own data. Inline data is passed as a pointer to bytes already in
    // memory, other data as a size and heap offset with nothing read yet. The uint8 cast relies on
    // the inline size limit that ReadAttributeValue() enforces.
    static void set_data(VPackageData& data, const VPackageAttributeValue& value)
    {
        if (value.encoding == FPKG_ATTRIBUTE_ENCODING_RAW_INLINE)
            data.SetData((uint8)value.size, value.data);
        else
            data.SetData(value.size, value.offset);
    }

private:
    VPackageEntry* fEntry;
    VPackageEntryAttribute fAttribute;
};

// #pragma mark - EntryAttributeHandler

struct PackageReaderImpl::EntryAttributeHandler : AttributeHandler {
    // The entry lives inside the handler, and child entries are given its address as their parent,
    // so this handler has to outlast those of its children.
    EntryAttributeHandler(VPackageEntry* parent, const char* name)
        : fEntry(parent, name), fNotified(false)
    {
    }

    // Makes the handler of a new entry named by a "dir:entry" value.
    static status_t Create(AttributeHandlerContext* context, VPackageEntry* parent,
                           const char* name, AttributeHandler*& _handler)
    {
        // The check comes before the allocation, so no handler exists for a refused name. A null
        // parent stands for a top-level entry.
        if (!is_valid_entry_name(name)) {
            context->errorOutput->PrintError("Error: Invalid package: Invalid entry name: \"%s\"\n",
                                             name);
            return STATUS_BAD_DATA;
        }
        _handler = new (std::nothrow) EntryAttributeHandler(parent, name);
        return _handler != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
    }

    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override
    {
        switch (id) {
        case FPKG_ATTRIBUTE_ID_DIRECTORY_ENTRY: {
            // The parent is announced before its child is created, so the content handler sees a
            // directory ahead of what is in it. Values that arrive after this point are no longer
            // part of that HandleEntry() call.
            status_t status = _Notify(context);
            if (status != STATUS_OK || _handler == nullptr)
                return status;
            // Whoever writes the tree out must never put a child below a
            // file or through a link.
            if (!S_ISDIR(fEntry.Mode())) {
                context->errorOutput->PrintError(
                    "Error: Invalid package: Entry \"%s\" has child entries but is not a "
                    "directory\n",
                    fEntry.Name());
                return STATUS_BAD_DATA;
            }
            return Create(context, &fEntry, value.string, *_handler);
        }
        case FPKG_ATTRIBUTE_ID_FILE_TYPE:
            switch (value.unsignedInt) {
            case FPKG_FILE_TYPE_FILE:
                fEntry.SetType(kRegularFileMode);
                return STATUS_OK;
            case FPKG_FILE_TYPE_DIRECTORY:
                fEntry.SetType(kDirectoryMode);
                return STATUS_OK;
            case FPKG_FILE_TYPE_SYMLINK:
                fEntry.SetType(kSymlinkMode);
                return STATUS_OK;
            default:
                context->errorOutput->PrintError(
                    "Error: Invalid file type for package entry (%llu)\n",
                    (unsigned long long)value.unsignedInt);
                return STATUS_BAD_DATA;
            }
        case FPKG_ATTRIBUTE_ID_FILE_PERMISSIONS:
            fEntry.SetPermissions((uint32)value.unsignedInt);
            return STATUS_OK;
        // Seconds and nanoseconds are separate attributes that each fill one half of a timestamp,
        // so they may come in either order.
        case FPKG_ATTRIBUTE_ID_FILE_ATIME:
            fEntry.AccessTime().seconds = (uint32)value.unsignedInt;
            return STATUS_OK;
        case FPKG_ATTRIBUTE_ID_FILE_MTIME:
            fEntry.ModifiedTime().seconds = (uint32)value.unsignedInt;
            return STATUS_OK;
        case FPKG_ATTRIBUTE_ID_FILE_CRTIME:
            fEntry.CreationTime().seconds = (uint32)value.unsignedInt;
            return STATUS_OK;
        case FPKG_ATTRIBUTE_ID_FILE_ATIME_NANOS:
            fEntry.AccessTime().nanos = (uint32)value.unsignedInt;
            return STATUS_OK;
        case FPKG_ATTRIBUTE_ID_FILE_MTIME_NANOS:
            fEntry.ModifiedTime().nanos = (uint32)value.unsignedInt;
            return STATUS_OK;
        case FPKG_ATTRIBUTE_ID_FILE_CRTIME_NANOS:
            fEntry.CreationTime().nanos = (uint32)value.unsignedInt;
            return STATUS_OK;
        case FPKG_ATTRIBUTE_ID_FILE_ATTRIBUTE: {
            // The entry has to be announced before an attribute that refers to it.
            status_t status = _Notify(context);
            if (status != STATUS_OK)
                return status;
            if (_handler == nullptr) {
                // Without a handler slot there are no nested values to wait for, so the attribute
                // is reported at once with just its name. It lives on the stack and ends with this
                // call.
                VPackageEntryAttribute attribute(value.string);
                return context->packageContentHandler->HandleEntryAttribute(&fEntry, &attribute);
            }
            *_handler = new (std::nothrow) AttributeAttributeHandler(&fEntry, value.string);
            return *_handler != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
        }
        case FPKG_ATTRIBUTE_ID_DATA:
            AttributeAttributeHandler::set_data(fEntry.Data(), value);
            return STATUS_OK;
        case FPKG_ATTRIBUTE_ID_SYMLINK_PATH:
            fEntry.SetSymlinkPath(value.string);
            return STATUS_OK;
        // IDs not handled here are skipped without an error, so an entry that carries them can
        // still be read.
        default:
            return STATUS_OK;
        }
    }

    status_t Delete(AttributeHandlerContext* context) override
    {
        // Announces an entry that had neither children nor attributes; for the others this does
        // nothing.
        status_t status = _Notify(context);
        VPackageContentHandler* handler = context->packageContentHandler;
        // HandleEntryDone() is called even after a failed announcement, so the content handler can
        // drop what it set up for the entry. Its result is ignored here to keep the first error.
        if (status != STATUS_OK)
            handler->HandleEntryDone(&fEntry);
        else
            status = handler->HandleEntryDone(&fEntry);
        delete this;
        return status;
    }

private:
    status_t _Notify(AttributeHandlerContext* context)
    {
        if (fNotified)
            return STATUS_OK;
        // Set before the call, so a HandleEntry() that fails is not repeated when Delete() comes
        // by.
        fNotified = true;
        return context->packageContentHandler->HandleEntry(&fEntry);
    }

    VPackageEntry fEntry;
    bool fNotified;
};

// #pragma mark - RootAttributeHandler

struct PackageReaderImpl::RootAttributeHandler : PackageAttributeHandler {
    // Serves as root for both sections: directory entries start the file tree, and all other IDs
    // go to the base class.
    status_t HandleAttribute(AttributeHandlerContext* context, uint8 id,
                             const VPackageAttributeValue& value,
                             AttributeHandler** _handler) override
    {
        if (id != FPKG_ATTRIBUTE_ID_DIRECTORY_ENTRY)
            return PackageAttributeHandler::HandleAttribute(context, id, value, _handler);
        // An entry without children makes no entry.
        if (_handler == nullptr)
            return STATUS_OK;
        return EntryAttributeHandler::Create(context, nullptr, value.string, *_handler);
    }
};

// #pragma mark - PackageReaderImpl

PackageReaderImpl::PackageReaderImpl(VErrorOutput* errorOutput)
    : ReaderImplBase("package", errorOutput), fHeapSize(0), fTOCSection("TOC")
{
}

PackageReaderImpl::~PackageReaderImpl() {}

// The overloads form a chain: the path is opened to a descriptor, the descriptor is wrapped in a
// VFdIO, and the last one reads the header.
status_t PackageReaderImpl::Init(const char* path, uint32 flags)
{
    int fd = boot::open(path, O_RDONLY);
    if (fd < 0) {
        // Saved first, because the calls that build and print the message may change errno.
        status_t error = errno;
        ErrorOutput()->PrintError("Error: Failed to open package file \"%s\": %s\n", path,
                                  boot::strerror(error));
        return error;
    }
    // The descriptor was opened here, so ownership is handed on with it.
    return Init(fd, true, flags);
}

status_t PackageReaderImpl::Init(int fd, bool keepFD, uint32 flags)
{
    VFdIO* file = new (std::nothrow) VFdIO(fd, keepFD);
    if (file == nullptr) {
        // No VFdIO exists to close the descriptor, so an owned one is closed here; otherwise it
        // stays with the caller.
        if (keepFD && fd >= 0)
            boot::close(fd);
        return STATUS_NO_MEMORY;
    }
    // The VFdIO was allocated here and is always handed over, even when the descriptor itself
    // stays with the caller.
    return Init(file, true, flags);
}

status_t PackageReaderImpl::Init(VPositionIO* file, bool keepFile, uint32 flags,
                                 fpkg_header* _header)
{
    fpkg_header header;
    status_t status =
        ReaderImplBase::Init<fpkg_header, FPKG_MAGIC, FPKG_VERSION, FPKG_MINOR_VERSION>(
            file, keepFile, header, flags);
    if (status != STATUS_OK)
        return status;
    // The raw heap reader is there only after the base Init() has succeeded. ReadAttributeValue()
    // checks data references against this size.
    fHeapSize = RawHeapReader()->UncompressedHeapSize();

    status = InitSection(fPackageAttributesSection, fHeapSize,
                         fpkg_from_big_endian(header.attributes_length), kMaxPackageAttributesSize,
                         fpkg_from_big_endian(header.attributes_strings_length),
                         fpkg_from_big_endian(header.attributes_strings_count));
    if (status != STATUS_OK)
        return status;
    // The TOC is bounded by the start of the package attributes, so that section has to be set up
    // first.
    status = InitSection(fTOCSection, fPackageAttributesSection.offset,
                         fpkg_from_big_endian(header.toc_length), kMaxTOCSize,
                         fpkg_from_big_endian(header.toc_strings_length),
                         fpkg_from_big_endian(header.toc_strings_count));
    if (status != STATUS_OK)
        return status;

    // Filled only when everything has succeeded. The section lengths and counts in the copy are
    // still big-endian, as in the file.
    if (_header != nullptr)
        memcpy(_header, &header, sizeof(header));
    return STATUS_OK;
}

// Both sections are prepared before either is parsed, because inline data is taken from the TOC
// even while the package attributes are being read.
status_t PackageReaderImpl::_PrepareSections()
{
    status_t status = PrepareSection(fTOCSection);
    if (status != STATUS_OK)
        return status;
    return PrepareSection(fPackageAttributesSection);
}

status_t PackageReaderImpl::ParseContent(VPackageContentHandler* contentHandler)
{
    status_t status = _PrepareSections();
    if (status != STATUS_OK)
        return status;
    // The last argument is true when the package has a newer minor format version than the one
    // this reader is built for.
    AttributeHandlerContext context(ErrorOutput(), contentHandler,
                                    FPKG_PACKAGE_SECTION_PACKAGE_ATTRIBUTES,
                                    MinorFormatVersion() > FPKG_MINOR_VERSION);
    RootAttributeHandler rootHandler;
    return _ParseContent(&context, &rootHandler);
}

// Same walk as above with another root. EntryAttributeHandler is created only below
// RootAttributeHandler, so its name and directory checks are not part of this path.
status_t PackageReaderImpl::ParseContent(VLowLevelPackageContentHandler* contentHandler)
{
    status_t status = _PrepareSections();
    if (status != STATUS_OK)
        return status;
    AttributeHandlerContext context(ErrorOutput(), contentHandler,
                                    FPKG_PACKAGE_SECTION_PACKAGE_ATTRIBUTES,
                                    MinorFormatVersion() > FPKG_MINOR_VERSION);
    LowLevelAttributeHandler rootHandler;
    return _ParseContent(&context, &rootHandler);
}

status_t PackageReaderImpl::_ParseContent(AttributeHandlerContext* context,
                                          AttributeHandler* rootAttributeHandler)
{
    status_t status = ParsePackageAttributesSection(context, rootAttributeHandler);
    if (status != STATUS_OK)
        return status;
    // The context is reused, so it has to name the new section before the TOC is parsed.
    context->section = FPKG_PACKAGE_SECTION_TOC;
    return _ParseTOC(context, rootAttributeHandler);
}

status_t PackageReaderImpl::_ParseTOC(AttributeHandlerContext* context,
                                      AttributeHandler* rootAttributeHandler)
{
    // The strings come first in the section, and the attribute tree starts right after them: with
    // 300 bytes of strings, at offset 300. Setting the offset here also lets the TOC be parsed
    // again.
    fTOCSection.currentOffset = fTOCSection.stringsLength;
    SetCurrentSection(&fTOCSection);
    status_t status = ParseSectionWithRoot(context, rootAttributeHandler);
    // Reset on failure too, so no section stays current after the parse.
    SetCurrentSection(nullptr);
    return status;
}

// Handles raw values only and leaves the other types to the base class. A raw value starts with
// its size; a heap offset or the inline bytes follow, so the reads must keep this order. A current
// section must be set, as its name goes into the messages.
status_t PackageReaderImpl::ReadAttributeValue(uint8 type, uint8 encoding,
                                               VPackageAttributeValue& _value)
{
    if (type != FPKG_ATTRIBUTE_TYPE_RAW)
        return ReaderImplBase::ReadAttributeValue(type, encoding, _value);

    const char* sectionName = CurrentSection()->name;
    uint64 size;
    status_t status = ReadUnsignedLEB128(size);
    if (status != STATUS_OK)
        return status;

    if (encoding == FPKG_ATTRIBUTE_ENCODING_RAW_HEAP) {
        uint64 offset;
        status = ReadUnsignedLEB128(offset);
        if (status != STATUS_OK)
            return status;
        // Written as a subtraction because offset + size could wrap; the first test keeps the
        // subtraction from wrapping. With a heap of 1000 bytes and offset 900, size 100 passes and
        // 101 fails.
        if (offset > fHeapSize || size > fHeapSize - offset) {
            ErrorOutput()->PrintError("Error: Invalid %s section: invalid data reference\n",
                                      sectionName);
            return STATUS_BAD_DATA;
        }
        _value.SetToData(size, offset);
        return STATUS_OK;
    }
    if (encoding == FPKG_ATTRIBUTE_ENCODING_RAW_INLINE) {
        if (size > kFPKGMaxInlineDataSize) {
            ErrorOutput()->PrintError("Error: Invalid %s section: inline data too long\n",
                                      sectionName);
            return STATUS_BAD_DATA;
        }
        const void* buffer;
        status = _GetTOCBuffer((size_t)size, buffer);
        if (status != STATUS_OK)
            return status;
        // The value points into the TOC's buffer and is valid only as long as that buffer is.
        _value.SetToData(size, buffer);
        return STATUS_OK;
    }
    ErrorOutput()->PrintError("Error: Invalid %s section: invalid raw encoding (%u)\n", sectionName,
                              encoding);
    return STATUS_BAD_DATA;
}

// Hands out a pointer into the TOC's buffer without copying. With 1000 bytes and the offset at
// 990, a size of 10 passes and moves the offset to 1000, while 11 is refused.
status_t PackageReaderImpl::_GetTOCBuffer(size_t size, const void*& _buffer)
{
    // Inline bytes always come from the TOC, whichever section is parsed.
    if (size > fTOCSection.uncompressedLength - fTOCSection.currentOffset) {
        ErrorOutput()->PrintError("_GetTOCBuffer(%lu): read beyond TOC end\n", (unsigned long)size);
        return STATUS_BAD_DATA;
    }
    _buffer = fTOCSection.data + fTOCSection.currentOffset;
    // While the TOC is being parsed this is also the parser's position, so the next attribute is
    // read from behind the inline bytes.
    fTOCSection.currentOffset += size;
    return STATUS_OK;
}

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

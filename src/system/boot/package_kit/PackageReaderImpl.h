// The reader of package files: validates the file, then walks its package
// attributes and its table of contents for a content handler.
#ifndef PACKAGE_KIT_PACKAGE_READER_IMPL_H
#define PACKAGE_KIT_PACKAGE_READER_IMPL_H

#include "package_kit/ReaderImplBase.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

// Adds a table of contents section to the package attributes section kept by the base. Both are
// read through the heap reader that the base Init sets up, so an Init has to succeed before
// ParseContent can reach them.
class PackageReaderImpl : public ReaderImplBase
{
public:
    explicit PackageReaderImpl(VErrorOutput* errorOutput);
    ~PackageReaderImpl() override;

    status_t Init(const char* path, uint32 flags);
    status_t Init(int fd, bool keepFD, uint32 flags);
    status_t Init(VPositionIO* file, bool keepFile, uint32 flags, fpkg_header* header = nullptr);
    status_t ParseContent(VPackageContentHandler* contentHandler);
    status_t ParseContent(VLowLevelPackageContentHandler* contentHandler);

    uint64 UncompressedHeapSize() const { return fHeapSize; }

protected:
    // Hook that the base's attribute walk calls for every attribute whose type and id it accepts.
    // The base version decodes integers and strings and rejects other types.
    status_t ReadAttributeValue(uint8 type, uint8 encoding,
                                VPackageAttributeValue& _value) override;

private:
    struct RootAttributeHandler;
    struct EntryAttributeHandler;
    struct AttributeAttributeHandler;

    status_t _PrepareSections();
    status_t _ParseContent(AttributeHandlerContext* context,
                           AttributeHandler* rootAttributeHandler);
    status_t _ParseTOC(AttributeHandlerContext* context, AttributeHandler* rootAttributeHandler);
    status_t _GetTOCBuffer(size_t size, const void*& _buffer);

    uint64 fHeapSize;
    // Owns its data buffer and string pointer table, which are released together with the reader.
    PackageFileSection fTOCSection;
};

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

#endif

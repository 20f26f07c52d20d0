// Readers of one entry's data, inline or in the heap, and their factory.
#ifndef PACKAGE_KIT_PACKAGE_DATA_READER_H
#define PACKAGE_KIT_PACKAGE_DATA_READER_H

#include "package_kit/DataReader.h"
#include "package_kit/PackageData.h"

namespace VPackageKit
{
namespace VFPKG
{

class PackageDataInlineReader : public VBufferDataReader
{
public:
    // Keeps its own copy of the data, so that the bytes live as long as it.
    explicit PackageDataInlineReader(const VPackageData& data)
        : VBufferDataReader(nullptr, (size_t)data.Size()), fPackageData(data)
    {
        fData = fPackageData.InlineData();
    }

private:
    VPackageData fPackageData;
};

class PackageDataHeapReader : public VAbstractBufferedDataReader
{
public:
    PackageDataHeapReader(VAbstractBufferedDataReader* heapReader, const VPackageData& data)
        : fHeapReader(heapReader), fOffset(data.Offset()), fSize(data.Size())
    {
    }

    status_t ReadData(off_t offset, void* buffer, size_t size) override;
    status_t ReadDataToOutput(off_t offset, size_t size, VDataIO* output) override;

private:
    status_t _CheckRange(off_t offset, size_t size) const;

    VAbstractBufferedDataReader* fHeapReader;
    uint64 fOffset;
    uint64 fSize;
};

class VPackageDataReaderFactory
{
public:
    status_t CreatePackageDataReader(VAbstractBufferedDataReader* heapReader,
                                     const VPackageData& data,
                                     VAbstractBufferedDataReader*& _reader);
};

} // namespace VFPKG
} // namespace VPackageKit

#endif

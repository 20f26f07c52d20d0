// Readers of a byte range: the abstract interfaces and the reader over a
// memory buffer.
#ifndef PACKAGE_KIT_DATA_READER_H
#define PACKAGE_KIT_DATA_READER_H

#include "support/DataIO.h"

namespace VPackageKit
{
namespace VFPKG
{

// Whether the size bytes at offset lie within the first limit bytes.
inline bool is_range_within(off_t offset, size_t size, uint64 limit)
{
    return offset >= 0 && size <= limit && (uint64)offset <= limit - size;
}

class VDataReader
{
public:
    virtual ~VDataReader();
    virtual status_t ReadData(off_t offset, void* buffer, size_t size) = 0;
};

class VAbstractBufferedDataReader : public VDataReader
{
public:
    status_t ReadData(off_t offset, void* buffer, size_t size) override;
    virtual status_t ReadDataToOutput(off_t offset, size_t size, VDataIO* output) = 0;
};

class VBufferDataReader : public VAbstractBufferedDataReader
{
public:
    VBufferDataReader(const void* data, size_t size) : fData(data), fSize(size) {}

    status_t ReadData(off_t offset, void* buffer, size_t size) override;
    status_t ReadDataToOutput(off_t offset, size_t size, VDataIO* output) override;

protected:
    const void* fData;
    size_t fSize;

private:
    status_t _CheckRange(off_t offset, size_t size) const;
};

} // namespace VFPKG
} // namespace VPackageKit

#endif

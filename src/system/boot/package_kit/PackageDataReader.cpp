/*
 * Lets callers read one entry's data without knowing where its bytes are. The factory picks the
 * reader by the data's inline bit. The heap reader checks a request against the entry's size,
 * shifts it by the entry's heap offset and passes it on to the heap reader it was given.
 */
#include "package_kit/PackageDataReader.h"

#include <new>

namespace VPackageKit
{
namespace VFPKG
{

status_t PackageDataHeapReader::_CheckRange(off_t offset, size_t size) const
{
    return is_range_within(offset, size, fSize) ? STATUS_OK : STATUS_BAD_VALUE;
}

status_t PackageDataHeapReader::ReadData(off_t offset, void* buffer, size_t size)
{
    // An empty read succeeds at whatever offset, before the range check.
    if (size == 0)
        return STATUS_OK;
    status_t status = _CheckRange(offset, size);
    if (status != STATUS_OK)
        return status;
    // For an entry at heap offset 1000, offset 10 becomes 1010.
    return fHeapReader->ReadData((off_t)(fOffset + (uint64)offset), buffer, size);
}

status_t PackageDataHeapReader::ReadDataToOutput(off_t offset, size_t size, VDataIO* output)
{
    if (size == 0)
        return STATUS_OK;
    status_t status = _CheckRange(offset, size);
    if (status != STATUS_OK)
        return status;
    return fHeapReader->ReadDataToOutput((off_t)(fOffset + (uint64)offset), size, output);
}

// On success the caller owns the new reader; on failure `_reader` is untouched. A heap-backed
// reader borrows heapReader, which must outlive it.
status_t VPackageDataReaderFactory::CreatePackageDataReader(VAbstractBufferedDataReader* heapReader,
                                                            const VPackageData& data,
                                                            VAbstractBufferedDataReader*& _reader)
{
    VAbstractBufferedDataReader* reader;
    if (data.IsEncodedInline())
        reader = new (std::nothrow) PackageDataInlineReader(data);
    else
        reader = new (std::nothrow) PackageDataHeapReader(heapReader, data);
    if (reader == nullptr)
        return STATUS_NO_MEMORY;
    _reader = reader;
    return STATUS_OK;
}

} // namespace VFPKG
} // namespace VPackageKit

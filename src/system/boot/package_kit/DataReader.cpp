/*
 * Serves byte ranges either into a caller's buffer or to an output. A reader that implements just
 * ReadDataToOutput gets ReadData from the base class, which wraps the buffer in a memory output.
 * The reader over a memory buffer copies directly instead.
 */
#include "package_kit/DataReader.h"

#include <string.h>

#include "support/MemoryIO.h"

namespace VPackageKit
{
namespace VFPKG
{

VDataReader::~VDataReader() {}

status_t VAbstractBufferedDataReader::ReadData(off_t offset, void* buffer, size_t size)
{
    VMemoryIO output(buffer, size);
    return ReadDataToOutput(offset, size, &output);
}

status_t VBufferDataReader::_CheckRange(off_t offset, size_t size) const
{
    if (offset < 0)
        return STATUS_BAD_VALUE;
    // With 100 bytes, 20 bytes at offset 90 fail, since 90 exceeds 100 - 20.
    return is_range_within(offset, size, fSize) ? STATUS_OK : STATUS_ERROR;
}

status_t VBufferDataReader::ReadData(off_t offset, void* buffer, size_t size)
{
    // An empty read succeeds at whatever offset.
    if (size == 0)
        return STATUS_OK;
    status_t status = _CheckRange(offset, size);
    if (status != STATUS_OK)
        return status;
    memcpy(buffer, (const uint8*)fData + offset, size);
    return STATUS_OK;
}

status_t VBufferDataReader::ReadDataToOutput(off_t offset, size_t size, VDataIO* output)
{
    if (size == 0)
        return STATUS_OK;
    status_t status = _CheckRange(offset, size);
    if (status != STATUS_OK)
        return status;
    return output->WriteExactly((const uint8*)fData + offset, size);
}

} // namespace VFPKG
} // namespace VPackageKit

// Where the bytes of an entry or a file attribute are: inline (at most 8
// bytes, kept here) or a range of the uncompressed heap.
#ifndef PACKAGE_KIT_PACKAGE_DATA_H
#define PACKAGE_KIT_PACKAGE_DATA_H

#include <string.h>

#include "support/SupportDefs.h"

namespace VPackageKit
{
namespace VFPKG
{

class VPackageData
{
public:
    VPackageData() : fEncodedInline(kInlineBit) { memset(fInlineData, 0, sizeof(fInlineData)); }

    uint64 Size() const { return fEncodedInline & ~kInlineBit; }
    uint64 Offset() const { return fOffset; }
    bool IsEncodedInline() const { return (fEncodedInline & kInlineBit) != 0; }
    const uint8* InlineData() const { return fInlineData; }

    void SetData(uint64 size, uint64 offset)
    {
        fEncodedInline = size & ~kInlineBit;
        fOffset = offset;
    }

    // `size` is at most 8; callers check it.
    void SetData(uint8 size, const void* data)
    {
        fEncodedInline = size | kInlineBit;
        memset(fInlineData, 0, sizeof(fInlineData));
        if (size > 0)
            memcpy(fInlineData, data, size);
    }

private:
    static const uint64 kInlineBit = (uint64)1 << 63;

    uint64 fEncodedInline;
    union {
        uint64 fOffset;
        uint8 fInlineData[8];
    };
};

static_assert(sizeof(VPackageData) == 16);

} // namespace VFPKG
} // namespace VPackageKit

#endif

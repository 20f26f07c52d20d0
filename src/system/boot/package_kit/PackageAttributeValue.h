// One decoded attribute value of a package file's attribute tree.
#ifndef PACKAGE_KIT_PACKAGE_ATTRIBUTE_VALUE_H
#define PACKAGE_KIT_PACKAGE_ATTRIBUTE_VALUE_H

#include <string.h>

#include "package_kit/FPKGDefs.h"

namespace VPackageKit
{
namespace VFPKG
{

// A tagged union: `type` names the live member of the first union, and for raw values `encoding`
// tells whether the second union has a heap offset or inline bytes. The setters write a value
// together with its tag, so readers must look at the tag first. A string is kept as a bare
// pointer, so its characters must outlive this object.
struct VPackageAttributeValue {
    union {
        int64 signedInt;
        uint64 unsignedInt;
        const char* string;
        uint64 size; // of raw data
    };
    union {
        uint64 offset; // of raw data in the heap
        uint8 data[8]; // raw inline data
    };
    uint8 type;
    uint8 encoding;

    VPackageAttributeValue()
        : unsignedInt(0), offset(0), type(FPKG_ATTRIBUTE_TYPE_INVALID), encoding(0)
    {
    }

    void SetTo(int64 value)
    {
        signedInt = value;
        type = FPKG_ATTRIBUTE_TYPE_INT;
    }
    void SetTo(uint64 value)
    {
        unsignedInt = value;
        type = FPKG_ATTRIBUTE_TYPE_UINT;
    }
    void SetTo(const char* value)
    {
        string = value;
        type = FPKG_ATTRIBUTE_TYPE_STRING;
    }
    void SetToData(uint64 dataSize, uint64 dataOffset)
    {
        size = dataSize;
        offset = dataOffset;
        type = FPKG_ATTRIBUTE_TYPE_RAW;
        encoding = FPKG_ATTRIBUTE_ENCODING_RAW_HEAP;
    }
    // The caller must keep dataSize at or below 8, the size of `data`.
    void SetToData(uint64 dataSize, const void* inlineData)
    {
        size = dataSize;
        // Clearing first gives the unused tail a defined value: with dataSize 3, data[3] to
        // data[7] are 0.
        memset(data, 0, sizeof(data));
        if (dataSize > 0)
            memcpy(data, inlineData, dataSize);
        type = FPKG_ATTRIBUTE_TYPE_RAW;
        encoding = FPKG_ATTRIBUTE_ENCODING_RAW_INLINE;
    }
};

} // namespace VFPKG
} // namespace VPackageKit

#endif

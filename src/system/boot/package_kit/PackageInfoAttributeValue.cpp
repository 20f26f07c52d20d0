/*
 * Zeroes a metadata value, then marks it "none", since ID 0 means a name.
 */
#include "package_kit/PackageInfoAttributeValue.h"

#include <string.h>

namespace VPackageKit
{
namespace VFPKG
{

void VPackageInfoAttributeValue::Clear()
{
    memset((void*)this, 0, sizeof(*this));
    attributeID = PACKAGE_INFO_ENUM_COUNT;
}

} // namespace VFPKG
} // namespace VPackageKit

/*
 * Maps an attribute id to its name and to the value type it must have, through two tables indexed
 * directly by the id. Both lookups share one bound, and an id at or above it gives null or the
 * invalid type instead of a read past the tables. The destructors of the two callback interfaces
 * are defined here as well.
 */
#include "package_kit/PackageContentHandler.h"

namespace VPackageKit
{
namespace VFPKG
{

// The position is the id, so this table and kAttributeTypes must stay in step: index 13 is "data"
// here and has type 4 there. An entry missing at the end gives no compile error, as C++ fills the
// rest with null or 0.
static const char* const kAttributeNames[FPKG_ATTRIBUTE_ID_ENUM_COUNT] = {
    "dir:entry",
    "file:type",
    "file:permissions",
    "file:user",
    "file:group",
    "file:atime",
    "file:mtime",
    "file:crtime",
    "file:atime:nanos",
    "file:mtime:nanos",
    "file:crtime:nanos",
    "file:attribute",
    "file:attribute:type",
    "data",
    "symlink:path",
    "package:name",
    "package:summary",
    "package:description",
    "package:vendor",
    "package:packager",
    "package:flags",
    "package:architecture",
    "package:version.major",
    "package:version.minor",
    "package:version.micro",
    "package:version.revision",
    "package:copyright",
    "package:license",
    "package:provides",
    "package:requires",
    "package:supplements",
    "package:conflicts",
    "package:freshens",
    "package:replaces",
    "package:resolvable.operator",
    "package:checksum",
    "package:version.prerelease",
    "package:provides.compatible",
    "package:url",
    "package:source-url",
    "package:install-path",
    "package:base-package",
    "package:global-writable-file",
    "package:user-settings-file",
    "package:writable-file-update-type",
    "package:settings-file-template",
    "package:user",
    "package:user.real-name",
    "package:user.home",
    "package:user.shell",
    "package:user.group",
    "package:group",
    "package:post-install-script",
    "package:is-writable-directory",
    "package",
    "package:pre-uninstall-script",
};

// Every id is a string except the integers listed here and "data" (raw).
static const uint16 kAttributeTypes[FPKG_ATTRIBUTE_ID_ENUM_COUNT] = {
    3, 2, 2, 3, 3, 2, 2, 2, 2, 2, 2, 3, 2, 4, 3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 3, 2, 3, 3,
    3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3,
};

VLowLevelPackageContentHandler::~VLowLevelPackageContentHandler() {}

// The result points to static storage and must not be freed.
const char* VLowLevelPackageContentHandler::AttributeNameForID(uint8 id)
{
    return id < FPKG_ATTRIBUTE_ID_ENUM_COUNT ? kAttributeNames[id] : nullptr;
}

VPackageContentHandler::~VPackageContentHandler() {}

// The cast narrows 16-bit cells, which is lossless because the table holds just 2, 3 and 4.
uint8 fpkg_attribute_type_for_id(uint8 id)
{
    return id < FPKG_ATTRIBUTE_ID_ENUM_COUNT ? (uint8)kAttributeTypes[id]
                                             : FPKG_ATTRIBUTE_TYPE_INVALID;
}

} // namespace VFPKG
} // namespace VPackageKit

// One item of a package's metadata (name, version, a resolvable, a user, ...).
#ifndef PACKAGE_KIT_PACKAGE_INFO_ATTRIBUTE_VALUE_H
#define PACKAGE_KIT_PACKAGE_INFO_ATTRIBUTE_VALUE_H

#include "support/SupportDefs.h"

namespace VPackageKit
{

// Numbered from 0 without gaps, so PACKAGE_INFO_ENUM_COUNT moves up by itself when an ID is added
// before it. A zeroed ID would read as PACKAGE_INFO_NAME.
enum VPackageInfoAttributeID {
    PACKAGE_INFO_NAME = 0,
    PACKAGE_INFO_SUMMARY,
    PACKAGE_INFO_DESCRIPTION,
    PACKAGE_INFO_VENDOR,
    PACKAGE_INFO_PACKAGER,
    PACKAGE_INFO_ARCHITECTURE,
    PACKAGE_INFO_VERSION,
    PACKAGE_INFO_COPYRIGHTS,
    PACKAGE_INFO_LICENSES,
    PACKAGE_INFO_PROVIDES,
    PACKAGE_INFO_REQUIRES,
    PACKAGE_INFO_SUPPLEMENTS,
    PACKAGE_INFO_CONFLICTS,
    PACKAGE_INFO_FRESHENS,
    PACKAGE_INFO_REPLACES,
    PACKAGE_INFO_FLAGS,
    PACKAGE_INFO_URLS,
    PACKAGE_INFO_SOURCE_URLS,
    PACKAGE_INFO_CHECKSUM,
    PACKAGE_INFO_INSTALL_PATH,
    PACKAGE_INFO_BASE_PACKAGE,
    PACKAGE_INFO_GLOBAL_WRITABLE_FILES,
    PACKAGE_INFO_USER_SETTINGS_FILES,
    PACKAGE_INFO_USERS,
    PACKAGE_INFO_GROUPS,
    PACKAGE_INFO_POST_INSTALL_SCRIPTS,
    PACKAGE_INFO_PRE_UNINSTALL_SCRIPTS,
    PACKAGE_INFO_ENUM_COUNT, // "none"
};

// Highest architecture number a package may name.
static const uint64 kPackageArchitectureMax = 10;
// Resolvable operators are below this, writable-file update types below 3.
static const uint64 kPackageResolvableOperatorCount = 6;
static const uint64 kWritableFileUpdateTypeCount = 3;

namespace VFPKG
{

// Plain fields without constructors let this and the structs below share the union in
// VPackageInfoAttributeValue and be cleared with memset.
struct VPackageVersionData {
    const char* major;
    const char* minor;
    const char* micro;
    const char* preRelease;
    uint32 revision;
};

struct VPackageResolvableData {
    const char* name;
    bool haveVersion;
    bool haveCompatibleVersion;
    VPackageVersionData version;
    VPackageVersionData compatibleVersion;
};

struct VPackageResolvableExpressionData {
    const char* name;
    bool haveOpAndVersion;
    // Zero lies inside the operator range, so a cleared op looks valid; haveOpAndVersion has to be
    // read first.
    uint32 op;
    VPackageVersionData version;
};

struct VGlobalWritableFileInfoData {
    const char* path;
    uint32 updateType;
    bool isDirectory;
};

struct VUserSettingsFileInfoData {
    const char* path;
    const char* templatePath;
    bool isDirectory;
};

struct VUserData {
    const char* name;
    const char* realName;
    const char* home;
    const char* shell;
    // An array of groupCount strings. The struct frees neither the array nor the strings, so both
    // must outlive its use.
    const char* const* groups;
    size_t groupCount;
};

// A tagged union: the members share storage, so writing one overwrites the others, and attributeID
// has to be set along with the member. Copying a value copies the string pointers, not the text.
struct VPackageInfoAttributeValue {
    union {
        uint64 unsignedInt;
        const char* string;
        VPackageVersionData version;
        VPackageResolvableData resolvable;
        VPackageResolvableExpressionData resolvableExpression;
        VGlobalWritableFileInfoData globalWritableFileInfo;
        VUserSettingsFileInfoData userSettingsFileInfo;
        VUserData user;
    };
    VPackageInfoAttributeID attributeID;

    // A new value starts as "none"; Clear() brings a reused one back to that state.
    VPackageInfoAttributeValue() { Clear(); }
    void Clear();
};

} // namespace VFPKG
} // namespace VPackageKit

#endif

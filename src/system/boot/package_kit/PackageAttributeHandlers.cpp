// The handlers of a package's metadata: the top-level package attributes and
// the nested versions, resolvables, writable files, settings files and users.
#include <new>
#include <stdlib.h>
#include <string.h>

#include "package_kit/ReaderImplBase.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

typedef ReaderImplBase::AttributeHandlerContext Context;
typedef ReaderImplBase::AttributeHandler Handler;

// Hands a finished value to the content handler and empties it for the next attribute. When
// unknown attributes are to be ignored, a handler may answer STATUS_OPERATION_NOT_SUPPORTED for a
// value it does not care about and parsing goes on; other errors are passed up.
status_t report_package_attribute(Context* context, VPackageInfoAttributeValue& value)
{
    status_t status = context->packageContentHandler->HandlePackageAttribute(value);
    if (context->ignoreUnknownAttributes && status == STATUS_OPERATION_NOT_SUPPORTED)
        status = STATUS_OK;
    // Cleared on failure too, so nothing of this attribute leaks into the next one that uses the
    // same value.
    value.Clear();
    return status;
}

// Stores a new child handler, or reports that none could be made.
template <typename ChildHandler, typename... Arguments>
static status_t make_child(Handler** _handler, Arguments&&... arguments)
{
    // Without a place for the handler the caller takes no children, so there is nothing to create
    // and that is no error.
    if (_handler == nullptr)
        return STATUS_OK;
    *_handler = new (std::nothrow) ChildHandler(arguments...);
    return *_handler != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
}

// Zeroes the whole version first, so parts that the package does not give read as null strings and
// revision 0. The major string is pointed to, not copied.
static void clear_version(VPackageVersionData& version, const char* major)
{
    memset(&version, 0, sizeof(version));
    version.major = major;
}

static const char* const kInvalidSection = "Error: Invalid package attribute section: ";

// Runs after the last child attribute, when the value is complete, and reports it under the id
// that the parent handler stored.
status_t ReaderImplBase::PackageInfoAttributeHandlerBase::NotifyDone(Context* context)
{
    return report_package_attribute(context, fPackageInfoValue);
}

status_t
ReaderImplBase::PackageInfoAttributeHandlerBase::UnexpectedAttribute(Context* context, uint8 id,
                                                                     const char* what) const
{
    // Tolerant parsing skips the attribute silently; strict parsing prints a message naming the
    // enclosing element and fails the package as bad data.
    if (context->ignoreUnknownAttributes)
        return STATUS_OK;
    context->errorOutput->PrintError(
        "%sunexpected package attribute id %d encountered when parsing %s\n", kInvalidSection, id,
        what);
    return STATUS_BAD_DATA;
}

// #pragma mark - versions

status_t ReaderImplBase::PackageVersionAttributeHandler::HandleAttribute(
    Context* context, uint8 id, const VPackageAttributeValue& value, Handler** _handler)
{
    switch (id) {
    case FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MINOR:
        // Only the pointer is kept, so the string must stay valid until the version has been
        // reported.
        fPackageVersionData.minor = value.string;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MICRO:
        fPackageVersionData.micro = value.string;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_PRE_RELEASE:
        fPackageVersionData.preRelease = value.string;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_REVISION:
        fPackageVersionData.revision = (uint32)value.unsignedInt;
        return STATUS_OK;
    default:
        return UnexpectedAttribute(context, id, "package version");
    }
}

status_t ReaderImplBase::PackageVersionAttributeHandler::NotifyDone(Context* context)
{
    // False for a version nested in a resolvable. Reporting here would send the shared value as a
    // plain version and clear it before the resolvable's own handler could report it.
    if (!fNotify)
        return STATUS_OK;
    fPackageInfoValue.attributeID = PACKAGE_INFO_VERSION;
    return PackageInfoAttributeHandlerBase::NotifyDone(context);
}

// #pragma mark - resolvables

status_t ReaderImplBase::PackageResolvableAttributeHandler::HandleAttribute(
    Context* context, uint8 id, const VPackageAttributeValue& value, Handler** _handler)
{
    VPackageResolvableData& resolvable = fPackageInfoValue.resolvable;
    switch (id) {
    case FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR:
        resolvable.haveVersion = true;
        // The version has to be reset before the child handler exists, because the child adds
        // minor, micro, pre-release and revision to this same structure.
        clear_version(resolvable.version, value.string);
        // The false keeps the child quiet: it fills in the version, and this handler's NotifyDone
        // reports the resolvable as a whole.
        return make_child<PackageVersionAttributeHandler>(_handler, fPackageInfoValue,
                                                          resolvable.version, false);
    case FPKG_ATTRIBUTE_ID_PACKAGE_PROVIDES_COMPATIBLE:
        // Tracked apart from haveVersion, so a resolvable may have either version, both or
        // neither.
        resolvable.haveCompatibleVersion = true;
        clear_version(resolvable.compatibleVersion, value.string);
        return make_child<PackageVersionAttributeHandler>(_handler, fPackageInfoValue,
                                                          resolvable.compatibleVersion, false);
    default:
        return UnexpectedAttribute(context, id, "package resolvable");
    }
}

status_t ReaderImplBase::PackageResolvableExpressionAttributeHandler::HandleAttribute(
    Context* context, uint8 id, const VPackageAttributeValue& value, Handler** _handler)
{
    VPackageResolvableExpressionData& expression = fPackageInfoValue.resolvableExpression;
    switch (id) {
    case FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR:
        // The flag is set by the version alone; an operator without a version is stored but does
        // not raise it.
        expression.haveOpAndVersion = true;
        clear_version(expression.version, value.string);
        return make_child<PackageVersionAttributeHandler>(_handler, fPackageInfoValue,
                                                          expression.version, false);
    case FPKG_ATTRIBUTE_ID_PACKAGE_RESOLVABLE_OPERATOR:
        // Checked before the cast to uint32, so that a large number cannot be cut down to one that
        // looks valid. The count itself is already out of range.
        if (value.unsignedInt >= kPackageResolvableOperatorCount) {
            context->errorOutput->PrintError(
                "%sinvalid package resolvable operator %lld encountered\n", kInvalidSection,
                (long long)value.unsignedInt);
            return STATUS_BAD_DATA;
        }
        expression.op = (uint32)value.unsignedInt;
        return STATUS_OK;
    default:
        return UnexpectedAttribute(context, id, "package resolvable-expression");
    }
}

// #pragma mark - writable and settings files

status_t ReaderImplBase::GlobalWritableFileInfoAttributeHandler::HandleAttribute(
    Context* context, uint8 id, const VPackageAttributeValue& value, Handler** _handler)
{
    switch (id) {
    case FPKG_ATTRIBUTE_ID_PACKAGE_WRITABLE_FILE_UPDATE_TYPE:
        // As with the operator, the range is checked at full width and the count is the first
        // invalid value.
        if (value.unsignedInt >= kWritableFileUpdateTypeCount) {
            context->errorOutput->PrintError(
                "%sinvalid global settings file update type %lu encountered\n", kInvalidSection,
                (unsigned long)value.unsignedInt);
            return STATUS_BAD_DATA;
        }
        fPackageInfoValue.globalWritableFileInfo.updateType = (uint32)value.unsignedInt;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_IS_WRITABLE_DIRECTORY:
        // Any nonzero number counts as true.
        fPackageInfoValue.globalWritableFileInfo.isDirectory = value.unsignedInt != 0;
        return STATUS_OK;
    default:
        return UnexpectedAttribute(context, id, "global settings file info");
    }
}

status_t ReaderImplBase::UserSettingsFileInfoAttributeHandler::HandleAttribute(
    Context* context, uint8 id, const VPackageAttributeValue& value, Handler** _handler)
{
    switch (id) {
    case FPKG_ATTRIBUTE_ID_PACKAGE_SETTINGS_FILE_TEMPLATE:
        // Optional: a settings file without a template never gets here, and its path is still
        // reported by NotifyDone.
        fPackageInfoValue.userSettingsFileInfo.templatePath = value.string;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_IS_WRITABLE_DIRECTORY:
        fPackageInfoValue.userSettingsFileInfo.isDirectory = value.unsignedInt != 0;
        return STATUS_OK;
    default:
        return UnexpectedAttribute(context, id, "user settings file info");
    }
}

// #pragma mark - users

ReaderImplBase::UserAttributeHandler::~UserAttributeHandler()
{
    // Frees just the array of pointers; the names belong to whoever supplied the attribute values.
    // The reported value borrows this array, so it must not be used once this handler is gone.
    free(fGroups);
}

status_t ReaderImplBase::UserAttributeHandler::HandleAttribute(Context* context, uint8 id,
                                                               const VPackageAttributeValue& value,
                                                               Handler** _handler)
{
    VUserData& user = fPackageInfoValue.user;
    switch (id) {
    case FPKG_ATTRIBUTE_ID_PACKAGE_USER_REAL_NAME:
        user.realName = value.string;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_USER_HOME:
        user.home = value.string;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_USER_SHELL:
        user.shell = value.string;
        return STATUS_OK;
    case FPKG_ATTRIBUTE_ID_PACKAGE_USER_GROUP: {
        // The capacity is the smallest power of two, at least 8, that
        // holds every name.
        size_t capacity = 8;
        // Counts the name about to be added: up to the eighth the capacity stays 8, and the ninth,
        // with eight stored, needs room for 9 and gets 16.
        while (capacity < fGroupCount + 1)
            capacity *= 2;
        // The capacity is computed afresh for each name, and the array is replaced only when the
        // result differs from the current one.
        if (capacity != fGroupCapacity) {
            const char** groups = (const char**)malloc(capacity * sizeof(const char*));
            // The old array is still in place here, so the names collected so far stay valid and
            // the destructor frees them.
            if (groups == nullptr)
                return STATUS_NO_MEMORY;
            // Before the first name there is nothing to copy.
            if (fGroupCount > 0)
                memcpy(groups, fGroups, fGroupCount * sizeof(const char*));
            free(fGroups);
            fGroups = groups;
            fGroupCapacity = capacity;
        }
        fGroups[fGroupCount++] = value.string;
        return STATUS_OK;
    }
    default:
        // The user handler shares the message of the settings files.
        return UnexpectedAttribute(context, id, "user settings file info");
    }
}

status_t ReaderImplBase::UserAttributeHandler::NotifyDone(Context* context)
{
    // The array moves whenever it grows, so its address goes into the value only now that no more
    // names can come. A user without groups leaves both fields as they were.
    if (fGroupCount > 0) {
        fPackageInfoValue.user.groups = fGroups;
        fPackageInfoValue.user.groupCount = fGroupCount;
    }
    return PackageInfoAttributeHandlerBase::NotifyDone(context);
}

// #pragma mark - PackageAttributeHandler

status_t ReaderImplBase::PackageAttributeHandler::HandleAttribute(
    Context* context, uint8 id, const VPackageAttributeValue& value, Handler** _handler)
{
    // The nested handlers work on this one value. Each attribute fills it and sets its id; then
    // either this method reports it at once or a child handler does so after adding its part.
    VPackageInfoAttributeValue& info = fPackageInfoValue;
    // A value left by an attribute whose children nobody takes is dropped.
    info.Clear();
    status_t status = STATUS_OK;

    // Ids whose value is just a string of one kind.
    struct StringKind {
        uint8 id;
        VPackageInfoAttributeID kind;
    };
    static const StringKind kStringKinds[] = {
        {FPKG_ATTRIBUTE_ID_PACKAGE_NAME, PACKAGE_INFO_NAME},
        {FPKG_ATTRIBUTE_ID_PACKAGE_SUMMARY, PACKAGE_INFO_SUMMARY},
        {FPKG_ATTRIBUTE_ID_PACKAGE_DESCRIPTION, PACKAGE_INFO_DESCRIPTION},
        {FPKG_ATTRIBUTE_ID_PACKAGE_VENDOR, PACKAGE_INFO_VENDOR},
        {FPKG_ATTRIBUTE_ID_PACKAGE_PACKAGER, PACKAGE_INFO_PACKAGER},
        {FPKG_ATTRIBUTE_ID_PACKAGE_COPYRIGHT, PACKAGE_INFO_COPYRIGHTS},
        {FPKG_ATTRIBUTE_ID_PACKAGE_LICENSE, PACKAGE_INFO_LICENSES},
        {FPKG_ATTRIBUTE_ID_PACKAGE_REPLACES, PACKAGE_INFO_REPLACES},
        {FPKG_ATTRIBUTE_ID_PACKAGE_CHECKSUM, PACKAGE_INFO_CHECKSUM},
        {FPKG_ATTRIBUTE_ID_PACKAGE_URL, PACKAGE_INFO_URLS},
        {FPKG_ATTRIBUTE_ID_PACKAGE_SOURCE_URL, PACKAGE_INFO_SOURCE_URLS},
        {FPKG_ATTRIBUTE_ID_PACKAGE_INSTALL_PATH, PACKAGE_INFO_INSTALL_PATH},
        {FPKG_ATTRIBUTE_ID_PACKAGE_BASE_PACKAGE, PACKAGE_INFO_BASE_PACKAGE},
        {FPKG_ATTRIBUTE_ID_PACKAGE_GROUP, PACKAGE_INFO_GROUPS},
        {FPKG_ATTRIBUTE_ID_PACKAGE_POST_INSTALL_SCRIPT, PACKAGE_INFO_POST_INSTALL_SCRIPTS},
        {FPKG_ATTRIBUTE_ID_PACKAGE_PRE_UNINSTALL_SCRIPT, PACKAGE_INFO_PRE_UNINSTALL_SCRIPTS},
    };
    // Cleared in the default case when the table has no row either, which leads to the check after
    // the switch.
    bool known = true;
    switch (id) {
    case FPKG_ATTRIBUTE_ID_PACKAGE_FLAGS:
        // Keeps the low eight bits of the flags: 0x101 would be reported as 1.
        info.unsignedInt = (uint8)value.unsignedInt;
        info.attributeID = PACKAGE_INFO_FLAGS;
        break;
    case FPKG_ATTRIBUTE_ID_PACKAGE_ARCHITECTURE:
        // Here the limit is itself a valid architecture, unlike the count constants of the nested
        // handlers, hence the different comparison.
        if (value.unsignedInt > kPackageArchitectureMax) {
            context->errorOutput->PrintError("%sInvalid package architecture %lld encountered\n",
                                             kInvalidSection, (long long)value.unsignedInt);
            return STATUS_BAD_DATA;
        }
        info.unsignedInt = value.unsignedInt;
        info.attributeID = PACKAGE_INFO_ARCHITECTURE;
        break;
    case FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR:
        clear_version(info.version, value.string);
        info.attributeID = PACKAGE_INFO_VERSION;
        // The true makes the child report the version itself, since no enclosing element does it
        // here.
        status = make_child<PackageVersionAttributeHandler>(_handler, info, info.version, true);
        break;
    case FPKG_ATTRIBUTE_ID_PACKAGE_PROVIDES:
        info.resolvable.name = value.string;
        info.attributeID = PACKAGE_INFO_PROVIDES;
        status = make_child<PackageResolvableAttributeHandler>(_handler, info);
        break;
    case FPKG_ATTRIBUTE_ID_PACKAGE_REQUIRES:
    case FPKG_ATTRIBUTE_ID_PACKAGE_SUPPLEMENTS:
    case FPKG_ATTRIBUTE_ID_PACKAGE_CONFLICTS:
    case FPKG_ATTRIBUTE_ID_PACKAGE_FRESHENS:
        info.resolvableExpression.name = value.string;
        // Relies on both enumerations listing the four relations in the same order: conflicts is
        // 31 - 29 = 2 past requires, so it becomes PACKAGE_INFO_REQUIRES + 2.
        info.attributeID = (VPackageInfoAttributeID)(PACKAGE_INFO_REQUIRES +
                                                     (id - FPKG_ATTRIBUTE_ID_PACKAGE_REQUIRES));
        status = make_child<PackageResolvableExpressionAttributeHandler>(_handler, info);
        break;
    case FPKG_ATTRIBUTE_ID_PACKAGE_GLOBAL_WRITABLE_FILE:
        info.globalWritableFileInfo.path = value.string;
        // The count is no valid update type and so marks the type as not given; the child handler
        // overwrites it if the package has that attribute.
        info.globalWritableFileInfo.updateType = kWritableFileUpdateTypeCount;
        info.attributeID = PACKAGE_INFO_GLOBAL_WRITABLE_FILES;
        status = make_child<GlobalWritableFileInfoAttributeHandler>(_handler, info);
        break;
    case FPKG_ATTRIBUTE_ID_PACKAGE_USER_SETTINGS_FILE:
        info.userSettingsFileInfo.path = value.string;
        info.attributeID = PACKAGE_INFO_USER_SETTINGS_FILES;
        status = make_child<UserSettingsFileInfoAttributeHandler>(_handler, info);
        break;
    case FPKG_ATTRIBUTE_ID_PACKAGE_USER:
        info.user.name = value.string;
        info.attributeID = PACKAGE_INFO_USERS;
        // The child collects the groups and the other user fields, then reports the user with the
        // name set here.
        status = make_child<UserAttributeHandler>(_handler, info);
        break;
    default:
        known = false;
        for (const StringKind& kind : kStringKinds) {
            if (kind.id == id) {
                // As elsewhere, the string is not copied and has to outlive the report.
                info.string = value.string;
                info.attributeID = kind.kind;
                known = true;
                break;
            }
        }
        break;
    }

    // Strict parsing stops at an id that neither the switch nor the table has; otherwise it falls
    // through like a known one.
    if (!known && !context->ignoreUnknownAttributes) {
        context->errorOutput->PrintError("%sunexpected package attribute id %d encountered\n",
                                         kInvalidSection, id);
        return STATUS_BAD_DATA;
    }
    // No child handler will follow to report the value, so it is done right here. The status can
    // be passed over because make_child creates nothing and succeeds when _handler is null.
    if (_handler == nullptr)
        return report_package_attribute(context, info);
    // With children, the child handler (if the id has one) reports the value
    // when it is done; children of other ids are ignored.
    return status;
}

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

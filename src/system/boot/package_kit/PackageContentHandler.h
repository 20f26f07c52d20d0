// The callbacks through which the package reader hands over a package's
// entries and metadata, at the level of entries or of raw attributes.
#ifndef PACKAGE_KIT_PACKAGE_CONTENT_HANDLER_H
#define PACKAGE_KIT_PACKAGE_CONTENT_HANDLER_H

#include "package_kit/FPKGDefs.h"
#include "package_kit/PackageAttributeValue.h"
#include "package_kit/PackageEntry.h"
#include "package_kit/PackageInfoAttributeValue.h"
#include "support/Errors.h"

namespace VPackageKit
{
namespace VFPKG
{

class VLowLevelPackageContentHandler
{
public:
    virtual ~VLowLevelPackageContentHandler();

    virtual status_t HandleSectionStart(VFPKGPackageSectionID sectionID, bool& _handleSection) = 0;
    virtual status_t HandleSectionEnd(VFPKGPackageSectionID sectionID) = 0;
    virtual status_t HandleAttribute(VFPKGAttributeID attributeID,
                                     const VPackageAttributeValue& value, void* parentToken,
                                     void*& _token) = 0;
    virtual status_t HandleAttributeDone(VFPKGAttributeID attributeID,
                                         const VPackageAttributeValue& value, void* parentToken,
                                         void* token) = 0;
    virtual void HandleErrorOccurred() = 0;

    // The name of an attribute id, null above the known ids.
    static const char* AttributeNameForID(uint8 id);
};

class VPackageContentHandler
{
public:
    virtual ~VPackageContentHandler();

    virtual status_t HandleEntry(VPackageEntry* entry) = 0;
    virtual status_t HandleEntryAttribute(VPackageEntry* entry,
                                          VPackageEntryAttribute* attribute) = 0;
    virtual status_t HandleEntryDone(VPackageEntry* entry) = 0;
    virtual status_t HandlePackageAttribute(const VPackageInfoAttributeValue& value) = 0;
    virtual void HandleErrorOccurred() = 0;
};

// The value type each known attribute id must have.
uint8 fpkg_attribute_type_for_id(uint8 id);

} // namespace VFPKG
} // namespace VPackageKit

#endif

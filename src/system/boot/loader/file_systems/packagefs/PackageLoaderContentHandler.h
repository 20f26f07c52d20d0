// Builds a mounted package's node tree while the package reader walks the
// table of contents, leaving out what the package settings block.
#ifndef FILE_SYSTEMS_PACKAGEFS_PACKAGE_LOADER_CONTENT_HANDLER_H
#define FILE_SYSTEMS_PACKAGEFS_PACKAGE_LOADER_CONTENT_HANDLER_H

#include "PackageNodes.h"
#include "PackageSettingsItem.h"
#include "package_kit/PackageContentHandler.h"

namespace PackageFS
{

class PackageVolume;

class PackageLoaderContentHandler : public VPackageKit::VFPKG::VPackageContentHandler
{
public:
    // The settings item may be null: nothing is blocked then.
    PackageLoaderContentHandler(PackageVolume* volume, PackageSettingsItem* settingsItem);

    status_t HandleEntry(VPackageKit::VFPKG::VPackageEntry* entry) override;
    status_t HandleEntryAttribute(VPackageKit::VFPKG::VPackageEntry* entry,
                                  VPackageKit::VFPKG::VPackageEntryAttribute* attribute) override;
    status_t HandleEntryDone(VPackageKit::VFPKG::VPackageEntry* entry) override;
    status_t
    HandlePackageAttribute(const VPackageKit::VFPKG::VPackageInfoAttributeValue& value) override;
    void HandleErrorOccurred() override;

private:
    status_t _CreateNode(VPackageKit::VFPKG::VPackageEntry* entry, PackageDirectory* parent);

    PackageVolume* fVolume;
    PackageSettingsItem* fSettingsItem;
    // The settings entry that matches the innermost package entry walked,
    // and that package entry.
    PackageSettingsItem::Entry* fLastSettingsEntry;
    const VPackageKit::VFPKG::VPackageEntry* fLastSettingsEntryEntry;
    bool fErrorOccurred;
};

} // namespace PackageFS

#endif

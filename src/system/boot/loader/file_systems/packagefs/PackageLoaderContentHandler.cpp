/*
 * Turns the entries of a package, as the reader reports them, into nodes below the volume's root
 * directory. HandleEntry finds the parent node through the user token that _CreateNode left on the
 * parent entry, so a directory has to be reported before its contents. Alongside, it follows the
 * settings tree as far as its entries match, and HandleEntryDone steps back up when the walk
 * leaves a matched entry.
 */
#include "PackageLoaderContentHandler.h"

#include <new>

#include "PackageFSTrace.h"
#include "PackageVolume.h"

using namespace VPackageKit::VFPKG;

namespace PackageFS
{

PackageLoaderContentHandler::PackageLoaderContentHandler(PackageVolume* volume,
                                                         PackageSettingsItem* settingsItem)
    : fVolume(volume), fSettingsItem(settingsItem), fLastSettingsEntry(nullptr),
      fLastSettingsEntryEntry(nullptr), fErrorOccurred(false)
{
}

status_t PackageLoaderContentHandler::HandleEntry(VPackageEntry* entry)
{
    // A blocked entry takes its whole subtree with it.
    if (fErrorOccurred || (fLastSettingsEntry != nullptr && fLastSettingsEntry->IsBlocked()))
        return STATUS_OK;

    PackageDirectory* parent;
    bool matchSettings = fSettingsItem != nullptr;
    if (entry->Parent() == nullptr) {
        parent = fVolume->RootDirectory();
    } else {
        // The parent's type may have been changed after its node was made,
        // so the node itself must be a directory too.
        PackageNode* parentNode = (PackageNode*)entry->Parent()->UserToken();
        if ((entry->Parent()->Mode() & S_IFMT) != S_IFDIR || parentNode == nullptr ||
            !parentNode->IsDirectory()) {
            PACKAGEFS_RETURN_ERROR(STATUS_BAD_DATA);
        }
        parent = static_cast<PackageDirectory*>(parentNode);
        // Settings can match only directly below the entry matched last; a directory the settings
        // do not mention ends the matching for its subtree.
        matchSettings = matchSettings && entry->Parent() == fLastSettingsEntryEntry;
    }

    if (matchSettings) {
        PackageSettingsItem::Entry* settingsEntry =
            fSettingsItem->FindEntry(fLastSettingsEntry, entry->Name());
        if (settingsEntry != nullptr) {
            // Recorded before the blocked check, since the test at the top relies on it to skip
            // the subtree. If the settings block "a/b", then "a" matches and gets a node, "b"
            // matches and gets none, and "a/b/c" is skipped at the top until HandleEntryDone for
            // "b" returns to "a".
            fLastSettingsEntry = settingsEntry;
            fLastSettingsEntryEntry = entry;
            if (settingsEntry->IsBlocked())
                return STATUS_OK;
        }
    }

    return _CreateNode(entry, parent);
}

status_t PackageLoaderContentHandler::_CreateNode(VPackageEntry* entry, PackageDirectory* parent)
{
    PackageNode* node;
    uint32 mode = entry->Mode();
    switch (mode & S_IFMT) {
    case S_IFREG:
        node = new (std::nothrow) PackageFile(fVolume, mode, entry->Data());
        break;
    case S_IFLNK: {
        PackageSymlink* symlink = new (std::nothrow) PackageSymlink(fVolume, mode);
        if (symlink != nullptr && symlink->SetSymlinkPath(entry->SymlinkPath()) != STATUS_OK) {
            delete symlink;
            return STATUS_NO_MEMORY;
        }
        node = symlink;
        break;
    }
    case S_IFDIR:
        node = new (std::nothrow) PackageDirectory(fVolume, mode);
        break;
    default:
        PACKAGEFS_RETURN_ERROR(STATUS_BAD_DATA);
    }
    if (node == nullptr)
        PACKAGEFS_RETURN_ERROR(STATUS_NO_MEMORY);

    // Init comes before AddChild because FindChild compares the names of the listed children. A
    // node that fails here is in no list yet, so deleting it is enough.
    status_t status = node->Init(parent, entry->Name(), fVolume->NextNodeID());
    if (status != STATUS_OK) {
        delete node;
        PACKAGEFS_RETURN_ERROR(status);
    }
    node->SetModifiedTime(entry->ModifiedTime());
    parent->AddChild(node);
    // Children of this entry find their parent node through this token, which HandleEntry casts
    // back to PackageNode*.
    entry->SetUserToken(node);
    return STATUS_OK;
}

status_t PackageLoaderContentHandler::HandleEntryAttribute(VPackageEntry* entry,
                                                           VPackageEntryAttribute* attribute)
{
    return STATUS_OK;
}

status_t PackageLoaderContentHandler::HandleEntryDone(VPackageEntry* entry)
{
    // A match was made below the previous match or at the top level, so the parents of both the
    // entry and its settings entry restore the earlier state, null at the top.
    if (entry == fLastSettingsEntryEntry) {
        fLastSettingsEntryEntry = entry->Parent();
        fLastSettingsEntry = fLastSettingsEntry->Parent();
    }
    return STATUS_OK;
}

status_t
PackageLoaderContentHandler::HandlePackageAttribute(const VPackageInfoAttributeValue& value)
{
    return STATUS_OK;
}

void PackageLoaderContentHandler::HandleErrorOccurred()
{
    // Stays set: later HandleEntry calls return STATUS_OK without adding nodes.
    fErrorOccurred = true;
}

} // namespace PackageFS

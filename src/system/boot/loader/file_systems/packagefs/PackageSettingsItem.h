// The entries of one package that the package settings file blocks, as a
// tree of path components kept in a hash table.
#ifndef FILE_SYSTEMS_PACKAGEFS_PACKAGE_SETTINGS_ITEM_H
#define FILE_SYSTEMS_PACKAGEFS_PACKAGE_SETTINGS_ITEM_H

#include <stddef.h>

#include "support/Errors.h"

class Directory;
struct driver_parameter;

namespace PackageFS
{

class PackageSettingsItem
{
public:
    // One path component; identified by its parent and its name.
    class Entry
    {
    public:
        explicit Entry(Entry* parent)
            : fParent(parent), fName(nullptr), fIsBlocked(false), fHashNext(nullptr)
        {
        }
        ~Entry();

        status_t Init(const char* name, size_t nameLength);

        Entry* Parent() const { return fParent; }
        const char* Name() const { return fName; }
        bool IsBlocked() const { return fIsBlocked; }
        void SetBlocked(bool blocked) { fIsBlocked = blocked; }

    private:
        friend class PackageSettingsItem;

        Entry* fParent;
        char* fName;
        bool fIsBlocked;
        Entry* fHashNext;
    };

    PackageSettingsItem();
    ~PackageSettingsItem();

    PackageSettingsItem(const PackageSettingsItem&) = delete;
    PackageSettingsItem& operator=(const PackageSettingsItem&) = delete;

    // The item of the package in "settings/packages" below the system
    // directory; null when the file or the package's block is missing.
    static PackageSettingsItem* Load(::Directory* systemDirectory, const char* packageName);

    status_t Init(const driver_parameter& parameter);
    // Finds or creates the entries along the path; `_entry` is the last.
    status_t AddEntry(const char* path, Entry*& _entry);
    Entry* FindEntry(Entry* parent, const char* name) const;
    Entry* FindEntry(Entry* parent, const char* name, size_t nameLength) const;

private:
    static size_t _Hash(const Entry* parent, const char* name, size_t nameLength);
    bool _Resize(size_t bucketCount);
    bool _Insert(Entry* entry);

    Entry** fBuckets;
    size_t fBucketCount;
    size_t fEntryCount;
};

} // namespace PackageFS

#endif

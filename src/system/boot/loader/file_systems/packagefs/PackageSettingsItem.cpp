/*
 * Reads a package's block in the settings file and turns the paths it blocks into a searchable
 * tree. Load picks the block and hands it to Init, which passes each listed path to AddEntry and
 * marks the entry that comes back. AddEntry walks the path one component at a time, reusing what
 * FindEntry finds and inserting the rest. Entries refer only to their parents, so a path is looked
 * up from the top, starting with a null parent. The hash table owns all entries, and the caller of
 * Load owns the item.
 */
#include "PackageSettingsItem.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/driver_settings.h"
#include "loader/vfs.h"
#include "support/StringHash.h"

namespace PackageFS
{

// Must be a power of two: buckets are picked by masking with the count minus one, and growth by
// doubling keeps it so.
static const size_t kInitialBucketCount = 8;

PackageSettingsItem::Entry::~Entry()
{
    free(fName);
}

// The name is usually a slice of a longer path with no zero at its end, so the copy is bounded by
// the length and terminated by strndup.
status_t PackageSettingsItem::Entry::Init(const char* name, size_t nameLength)
{
    fName = strndup(name, nameLength);
    return fName != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
}

PackageSettingsItem::PackageSettingsItem() : fBuckets(nullptr), fBucketCount(0), fEntryCount(0) {}

// Each chain is popped from its head. Deleting an entry does not touch its parent, so the order in
// which they go is free.
PackageSettingsItem::~PackageSettingsItem()
{
    for (size_t i = 0; i < fBucketCount; i++) {
        while (Entry* entry = fBuckets[i]) {
            fBuckets[i] = entry->fHashNext;
            delete entry;
        }
    }
    free(fBuckets);
}

PackageSettingsItem* PackageSettingsItem::Load(::Directory* systemDirectory,
                                               const char* packageName)
{
    int fd = boot::open_from(systemDirectory, "settings/packages", O_RDONLY);
    if (fd < 0)
        return nullptr;

    PackageSettingsItem* item = nullptr;
    void* handle = load_driver_settings_file(fd);
    const driver_settings* settings = get_driver_settings(handle);
    for (int32 i = 0; settings != nullptr && i < settings->parameter_count; i++) {
        const driver_parameter& parameter = settings->parameters[i];
        // The value count is tested before the first value is read, as a block may have none.
        if (strcmp(parameter.name, "Package") != 0 || parameter.value_count < 1 ||
            strcmp(parameter.values[0], packageName) != 0) {
            continue;
        }
        item = new (std::nothrow) PackageSettingsItem;
        if (item != nullptr && item->Init(parameter) != STATUS_OK) {
            delete item;
            item = nullptr;
        }
        // The first block that names the package decides, even if building the item failed; later
        // ones are not read.
        break;
    }

    // The entries hold their own copies of the names, so the item outlives the settings.
    if (handle != nullptr)
        unload_driver_settings(handle);
    boot::close(fd);
    return item;
}

status_t PackageSettingsItem::Init(const driver_parameter& parameter)
{
    if (!_Resize(kInitialBucketCount))
        return STATUS_NO_MEMORY;

    for (int32 i = 0; i < parameter.parameter_count; i++) {
        const driver_parameter& subParameter = parameter.parameters[i];
        if (strcmp(subParameter.name, "EntryBlacklist") != 0)
            continue;
        // The blocked paths are the names of the nested parameters, not their values.
        for (int32 k = 0; k < subParameter.parameter_count; k++) {
            Entry* entry;
            status_t status = AddEntry(subParameter.parameters[k].name, entry);
            if (status == STATUS_NO_MEMORY)
                return status;
            // Only the last component is blocked: "bin/ls" blocks "ls" and leaves "bin" as it was.
            // A path that names nothing is skipped without failing the rest.
            if (status == STATUS_OK)
                entry->SetBlocked(true);
        }
    }
    return STATUS_OK;
}

// On "/bin//ls" the first round finds or creates "bin" under a null parent, the second "ls" under
// "bin". If memory runs out midway, the parents already inserted stay in the table and `_entry` is
// not set.
status_t PackageSettingsItem::AddEntry(const char* path, Entry*& _entry)
{
    Entry* entry = nullptr;
    while (true) {
        while (*path == '/')
            path++;
        if (*path == '\0')
            break;
        size_t length = 0;
        while (path[length] != '\0' && path[length] != '/')
            length++;

        Entry* parent = entry;
        entry = FindEntry(parent, path, length);
        if (entry == nullptr) {
            entry = new (std::nothrow) Entry(parent);
            if (entry == nullptr)
                return STATUS_NO_MEMORY;
            // _Insert fails only before it links the entry, so the entry still belongs to this
            // method and can be deleted.
            if (entry->Init(path, length) != STATUS_OK || !_Insert(entry)) {
                delete entry;
                return STATUS_NO_MEMORY;
            }
        }
        path += length;
    }

    // An empty path, or one of slashes only, names nothing.
    if (entry == nullptr)
        return STATUS_BAD_VALUE;
    _entry = entry;
    return STATUS_OK;
}

PackageSettingsItem::Entry* PackageSettingsItem::FindEntry(Entry* parent, const char* name) const
{
    return FindEntry(parent, name, strlen(name));
}

PackageSettingsItem::Entry* PackageSettingsItem::FindEntry(Entry* parent, const char* name,
                                                           size_t nameLength) const
{
    // Without buckets there is nothing to index, and the mask below would wrap around.
    if (fBucketCount == 0)
        return nullptr;
    for (Entry* entry = fBuckets[_Hash(parent, name, nameLength) & (fBucketCount - 1)];
         entry != nullptr; entry = entry->fHashNext) {
        // The comparison alone would accept a longer name: looking for "lib" also matches the
        // start of "lib64", whose fourth character is not the zero.
        if (entry->fParent == parent && strncmp(entry->fName, name, nameLength) == 0 &&
            entry->fName[nameLength] == '\0') {
            return entry;
        }
    }
    return nullptr;
}

// The parent's address takes part, so equal names in different directories spread out. The shift
// drops low bits that alignment tends to leave at zero.
size_t PackageSettingsItem::_Hash(const Entry* parent, const char* name, size_t nameLength)
{
    return ((uintptr_t)parent >> 3) ^ hash_hash_string_part(name, nameLength);
}

// The new count must be a power of two. The allocation comes first, so a failure leaves the old
// table intact; the entries are then relinked, not copied, and pointers to them stay valid.
bool PackageSettingsItem::_Resize(size_t bucketCount)
{
    Entry** buckets = (Entry**)calloc(bucketCount, sizeof(Entry*));
    if (buckets == nullptr)
        return false;
    for (size_t i = 0; i < fBucketCount; i++) {
        while (Entry* entry = fBuckets[i]) {
            fBuckets[i] = entry->fHashNext;
            size_t bucket =
                _Hash(entry->fParent, entry->fName, strlen(entry->fName)) & (bucketCount - 1);
            entry->fHashNext = buckets[bucket];
            buckets[bucket] = entry;
        }
    }
    free(fBuckets);
    fBuckets = buckets;
    fBucketCount = bucketCount;
    return true;
}

// Does not look for duplicates; AddEntry has searched before. With 8 buckets the limit is 8 * 200
// / 256 = 6, so the seventh entry doubles the table to 16.
bool PackageSettingsItem::_Insert(Entry* entry)
{
    if (fBucketCount == 0 && !_Resize(kInitialBucketCount))
        return false;
    // Grows at a load of 200/256; when it cannot, the old table serves on.
    if (fEntryCount >= fBucketCount * 200 / 256)
        _Resize(fBucketCount * 2);
    // Computed after the growth above, since the mask depends on the bucket count.
    size_t bucket = _Hash(entry->fParent, entry->fName, strlen(entry->fName)) & (fBucketCount - 1);
    entry->fHashNext = fBuckets[bucket];
    fBuckets[bucket] = entry;
    fEntryCount++;
    return true;
}

} // namespace PackageFS

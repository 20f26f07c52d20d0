/*
 * Holds the tree of package nodes, in which a directory owns its children and deletes them with
 * itself. Nodes are built in two steps, the constructor and then Init, because copying the name
 * can fail. Lookups and removals by path both go through FindChild, which remembers its last hit
 * to make searches in list order quick.
 */
#include "PackageNodes.h"

#include <stdlib.h>
#include <string.h>

namespace PackageFS
{

PackageNode::PackageNode(PackageVolume* volume, uint32 mode)
    : fVolume(volume), fParent(nullptr), fName(nullptr), fNodeID(0), fMode(mode)
{
}

PackageNode::~PackageNode()
{
    free(fName);
}

void PackageNode::RemoveEntry(const char* path) {}

status_t PackageNode::Init(PackageDirectory* parent, const char* name, ino_t nodeID)
{
    // Expects a fresh node, as an earlier name would be overwritten without being freed.
    fName = strdup(name);
    if (fName == nullptr)
        return STATUS_NO_MEMORY;
    fParent = parent;
    fNodeID = nodeID;
    return STATUS_OK;
}

PackageSymlink::PackageSymlink(PackageVolume* volume, uint32 mode)
    : PackageNode(volume, mode), fSymlinkPath(nullptr)
{
}

PackageSymlink::~PackageSymlink()
{
    free(fSymlinkPath);
}

status_t PackageSymlink::SetSymlinkPath(const char* path)
{
    // Copies before freeing, so a failure keeps the old path. Null becomes an empty string, which
    // lets readers of the path call strlen on it.
    char* copy = strdup(path != nullptr ? path : "");
    if (copy == nullptr)
        return STATUS_NO_MEMORY;
    free(fSymlinkPath);
    fSymlinkPath = copy;
    return STATUS_OK;
}

PackageDirectory::~PackageDirectory()
{
    _DeleteChildren();
}

void PackageDirectory::RemoveEntry(const char* path)
{
    PackageDirectory* directory = this;
    while (true) {
        const char* separator = strchr(path, '/');
        size_t length = separator != nullptr ? (size_t)(separator - path) : strlen(path);
        PackageNode* child = directory->FindChild(path, length);
        if (child == nullptr)
            return;
        if (separator == nullptr) {
            // FindChild has just stored this child as the last hit, so the pointer must be cleared
            // before the child is deleted.
            if (directory->fLastFound == child)
                directory->fLastFound = nullptr;
            directory->fChildren.Remove(child);
            delete child;
            return;
        }
        if (!child->IsDirectory())
            return;
        directory = static_cast<PackageDirectory*>(child);
        path = separator + 1;
    }
}

PackageNode* PackageDirectory::FindChild(const char* name, size_t nameLength) const
{
    // With children a, b and c and b found last, the search tries c, a and then b. After a hit on
    // the last child it starts at the front.
    PackageNode* first = fLastFound != nullptr ? NextChild(fLastFound) : nullptr;
    if (first == nullptr)
        first = fChildren.First();
    // Once round the list, from `first` to the end and on from the start.
    PackageNode* child = first;
    while (child != nullptr) {
        // The name need not end at nameLength, as in "lib/x" with length 3. The second test keeps
        // "lib64" from matching "lib".
        if (strncmp(child->Name(), name, nameLength) == 0 && child->Name()[nameLength] == '\0') {
            fLastFound = child;
            return child;
        }
        child = NextChild(child);
        if (child == nullptr)
            child = fChildren.First();
        if (child == first)
            break;
    }
    return nullptr;
}

void PackageDirectory::_DeleteChildren()
{
    // Descends to a directory without children, deletes it and climbs back
    // through the parent links; the nodes below this one are all unlinked
    // before they are deleted, so each destructor finds an empty list.
    fLastFound = nullptr;
    PackageDirectory* directory = this;
    while (true) {
        PackageNode* child = directory->fChildren.First();
        if (child == nullptr) {
            if (directory == this)
                return;
            PackageDirectory* parent = directory->fParent;
            // Unlinked while the directory still exists, because the list link is part of the
            // node. The parent was read beforehand for the same reason.
            parent->fChildren.Remove(directory);
            delete directory;
            directory = parent;
            continue;
        }
        if (child->IsDirectory() && !static_cast<PackageDirectory*>(child)->IsEmpty()) {
            directory = static_cast<PackageDirectory*>(child);
            continue;
        }
        directory->fChildren.Remove(child);
        delete child;
    }
}

} // namespace PackageFS

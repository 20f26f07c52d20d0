// The in-memory tree of a mounted package: files, symbolic links and
// directories as the package's table of contents lists them.
#ifndef FILE_SYSTEMS_PACKAGEFS_PACKAGE_NODES_H
#define FILE_SYSTEMS_PACKAGEFS_PACKAGE_NODES_H

#include <sys/stat.h>
#include <sys/types.h>

#include "package_kit/PackageData.h"
#include "package_kit/PackageEntry.h"
#include "support/DoublyLinkedList.h"
#include "support/Errors.h"

namespace PackageFS
{

class PackageDirectory;
class PackageVolume;

class PackageNode
{
public:
    PackageNode(PackageVolume* volume, uint32 mode);
    virtual ~PackageNode();

    PackageNode(const PackageNode&) = delete;
    PackageNode& operator=(const PackageNode&) = delete;

    // Removes the entry at the path below this node; only directories have
    // entries.
    virtual void RemoveEntry(const char* path);

    status_t Init(PackageDirectory* parent, const char* name, ino_t nodeID);
    void SetModifiedTime(const VPackageKit::VFPKG::VPackageTime& time) { fModifiedTime = time; }

    PackageVolume* Volume() const { return fVolume; }
    PackageDirectory* Parent() const { return fParent; }
    const char* Name() const { return fName; }
    ino_t NodeID() const { return fNodeID; }
    uint32 Mode() const { return fMode; }
    bool IsDirectory() const { return (fMode & S_IFMT) == S_IFDIR; }
    const VPackageKit::VFPKG::VPackageTime& ModifiedTime() const { return fModifiedTime; }

    DoublyLinkedListLink<PackageNode> fLink;

protected:
    PackageVolume* fVolume;
    PackageDirectory* fParent;
    char* fName;
    ino_t fNodeID;
    uint32 fMode;
    VPackageKit::VFPKG::VPackageTime fModifiedTime;
};

typedef DoublyLinkedList<PackageNode> PackageNodeList;

class PackageFile : public PackageNode
{
public:
    PackageFile(PackageVolume* volume, uint32 mode, const VPackageKit::VFPKG::VPackageData& data)
        : PackageNode(volume, mode), fData(data)
    {
    }

    const VPackageKit::VFPKG::VPackageData& Data() const { return fData; }

private:
    VPackageKit::VFPKG::VPackageData fData;
};

class PackageSymlink : public PackageNode
{
public:
    PackageSymlink(PackageVolume* volume, uint32 mode);
    ~PackageSymlink() override;

    status_t SetSymlinkPath(const char* path);
    const char* SymlinkPath() const { return fSymlinkPath; }

private:
    char* fSymlinkPath;
};

class PackageDirectory : public PackageNode
{
public:
    PackageDirectory(PackageVolume* volume, uint32 mode)
        : PackageNode(volume, mode), fLastFound(nullptr)
    {
    }
    ~PackageDirectory() override;

    void RemoveEntry(const char* path) override;

    // Children stay in the order they were added.
    void AddChild(PackageNode* node) { fChildren.Add(node); }
    PackageNode* FirstChild() const { return fChildren.First(); }
    static PackageNode* NextChild(PackageNode* node) { return PackageNodeList::GetNext(node); }
    // Searches on from the child found last: a listing looks its entries up
    // in their order, each one step from the one before.
    PackageNode* FindChild(const char* name, size_t nameLength) const;
    bool IsEmpty() const { return fChildren.IsEmpty(); }

private:
    // Without recursion: a package may nest directories arbitrarily deep.
    void _DeleteChildren();

    PackageNodeList fChildren;
    // A child or null; never one that has been removed.
    mutable PackageNode* fLastFound;
};

} // namespace PackageFS

#endif

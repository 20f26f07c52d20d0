// Partitions of block devices: the Partition node, scanning with the
// partitioning and file-system modules, mounting, and the module helpers.
#include "loader/partitions.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/BootVolumeMessage.h"
#include "loader/RootFileSystem.h"
#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/platform.h"

NodeList gPartitions;

namespace
{

// Every boot numbers its partitions from 0.
struct partition_ids_state {
    partition_id next = 0;
};

BootState<partition_ids_state> sPartitionIDs;

} // namespace

// The block size of a device that reports none.
static const uint32 kDefaultBlockSize = 512;

static const char* const kTarModuleName = "file_systems/tarfs/v1";

// True when the platform says the loader was booted from a boot image: the
// boot device then holds a tar archive, not partitions.
static bool booted_from_image()
{
    const void* data;
    int32 size;
    // A missing entry, a wrong size and a zero byte all mean no.
    return gBootVolume.FindData("booted from image", KMESSAGE_TYPE_BOOL, &data, &size) ==
               STATUS_OK &&
           size == 1 && *static_cast<const uint8*>(data) != 0;
}

static file_system_module_info* file_system_module(const char* name)
{
    for (int32 i = 0; i < gFileSystemModuleCount; i++) {
        if (strcmp(gFileSystemModules[i]->module_name, name) == 0)
            return gFileSystemModules[i];
    }
    return nullptr;
}

// Cuts a request to the partition: 1 when bytes are left to move, 0 beyond
// the end, or a negative status.
static ssize_t clip_to_partition(off_t size, off_t position, size_t& length)
{
    // A position equal to the size passes, with the length cut to 0. For size 1000, position 900
    // and length 200, the length becomes 100.
    if (position > size)
        return 0;
    if (position < 0)
        return STATUS_BAD_VALUE;
    if ((off_t)length > size - position)
        length = size - position;
    return 1;
}

namespace boot
{

Partition::Partition(int fd)
    : fParent(nullptr), fParentContentType(nullptr), fParentContentCookie(nullptr),
      fIsFileSystem(false), fIsPartitioningSystem(false), fModuleName(nullptr), fIndex(-1)
{
    dprintf("%p Partition::Partition\n", this);
    memset(static_cast<partition_data*>(this), 0, sizeof(partition_data));
    id = __atomic_fetch_add(&sPartitionIDs->next, 1, __ATOMIC_RELAXED);
    fFD = boot::dup(fd);
}

Partition::~Partition()
{
    dprintf("%p Partition::~Partition\n", this);

    // Children that a scan moved to gPartitions can outlive this partition and would keep a
    // dangling parent pointer.
    for (Node* node = gPartitions.First(); node != nullptr; node = NodeList::GetNext(node)) {
        Partition* other = static_cast<Partition*>(node);
        if (other->Parent() == this)
            other->SetParent(nullptr);
    }
    _DropChildren();
    // The modules allocate the strings of the partitions they publish.
    free(const_cast<char*>(name));
    free(const_cast<char*>(type));
    free(const_cast<char*>(parameters));
    boot::close(fFD);
}

// Gives up the list's reference to each child. A child still referenced elsewhere lives on, so its
// cookie is cleared before the module's data behind it can go away.
void Partition::_DropChildren()
{
    while (Node* child = fChildren.RemoveHead()) {
        static_cast<Partition*>(child)->cookie = nullptr;
        child->Release();
    }
    child_count = 0;
}

ssize_t Partition::ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize)
{
    ssize_t check = clip_to_partition(size, position, bufferSize);
    if (check <= 0)
        return check;

    // Children use a duplicate of the same device descriptor, so offset counts from the start of
    // the device at any nesting depth, not from the parent. With offset 1048576, position 512
    // reads device byte 1049088.
    ssize_t result = boot::read_pos(fFD, offset + position, buffer, bufferSize);
    return result < 0 ? errno : result;
}

ssize_t Partition::WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize)
{
    ssize_t check = clip_to_partition(size, position, bufferSize);
    if (check <= 0)
        return check;

    ssize_t result = boot::write_pos(fFD, offset + position, buffer, bufferSize);
    return result < 0 ? errno : result;
}

// Asks the descriptor, so this is the size of the whole device even for a child; the extent of the
// partition itself is in the size field.
off_t Partition::Size() const
{
    struct stat stat;
    if (boot::fstat(fFD, &stat) < 0)
        return 0;
    return stat.st_size;
}

int32 Partition::Type() const
{
    struct stat stat;
    if (boot::fstat(fFD, &stat) < 0)
        return 0;
    return stat.st_mode;
}

// The first reference belongs to fChildren; the pointer returned is borrowed. Null when memory
// runs out.
Partition* Partition::AddChild()
{
    Partition* child = new (std::nothrow) Partition(fFD);
    dprintf("%p Partition::AddChild %p\n", this, child);
    if (child == nullptr)
        return nullptr;

    child->SetParent(this);
    child_count++;
    fChildren.Add(child);
    return child;
}

void Partition::SetParent(Partition* parent)
{
    dprintf("%p Partition::SetParent %p\n", this, parent);
    fParent = parent;
}

// Searches depth first, parents before their children; a null list means gPartitions. The descent
// matters during a scan, when new children hang only below their parent.
Partition* Partition::Lookup(partition_id id, NodeList* list)
{
    if (list == nullptr)
        list = &gPartitions;

    for (Node* node = list->First(); node != nullptr; node = NodeList::GetNext(node)) {
        Partition* partition = static_cast<Partition*>(node);
        if (partition->id == id)
            return partition;
        Partition* child = Lookup(id, &partition->Children());
        if (child != nullptr)
            return child;
    }
    return nullptr;
}

status_t Partition::_Mount(file_system_module_info* module, Directory** _fileSystem)
{
    dprintf("%p Partition::_Mount check for file_system: %s\n", this, module->pretty_name);

    Directory* volume;
    if (module->get_file_system(this, &volume) != STATUS_OK)
        return STATUS_BAD_VALUE;

    gRoot->AddVolume(volume, this);
    // A caller that asks for the volume gets a reference it must release. Otherwise that reference
    // is dropped here and the volume is left to gRoot.
    if (_fileSystem != nullptr)
        *_fileSystem = volume;
    else
        volume->Release();

    // Set only after success, so a failed attempt leaves the partition ready for the next module.
    fModuleName = module->module_name;
    fIsFileSystem = true;
    content_type = module->pretty_name;
    return STATUS_OK;
}

// Takes the first module that can mount the partition, in table order and without comparing
// priorities as Scan does. On a boot image only the tar module is tried.
status_t Partition::Mount(Directory** _fileSystem, bool isBootDevice)
{
    if (isBootDevice && booted_from_image()) {
        file_system_module_info* tar = file_system_module(kTarModuleName);
        if (tar == nullptr)
            return STATUS_ENTRY_NOT_FOUND;
        return _Mount(tar, _fileSystem);
    }

    for (int32 i = 0; i < gFileSystemModuleCount; i++) {
        if (_Mount(gFileSystemModules[i], _fileSystem) == STATUS_OK)
            return STATUS_OK;
    }
    return STATUS_ENTRY_NOT_FOUND;
}

// Lets the partitioning modules and then the file systems bid for the contents, and follows the
// highest bid. A recognized file system still gives STATUS_ENTRY_NOT_FOUND when mounting was not
// asked for; the partition then stays unmounted for a later Mount.
status_t Partition::Scan(bool mountFileSystems, bool isBootDevice)
{
    dprintf("%p Partition::Scan()\n", this);

    if (isBootDevice && booted_from_image())
        return STATUS_ENTRY_NOT_FOUND;

    partitioning_system_module_info* bestModule = nullptr;
    void* bestCookie = nullptr;
    // Below every valid bid, so a partitioning module that answers 0 can still win. File systems
    // must answer more than 0.
    float bestPriority = -1.0f;

    for (int32 i = 0; i < gPartitionModuleCount; i++) {
        partitioning_system_module_info* module = gPartitionModules[i];
        void* cookie = nullptr;
        int fd = open_node(this, O_RDONLY);
        dprintf("check for partitioning_system: %s\n", module->pretty_name);

        float priority = module->identify_partition(fd, this, &cookie);
        if (priority < 0) {
            boot::close(fd);
            continue;
        }
        dprintf("  priority: %d\n", (int)(priority * 1000));

        // One cookie is held at a time: the loser's is freed at once. On equal priorities the
        // earlier module stays.
        if (priority <= bestPriority) {
            module->free_identify_partition_cookie(this, cookie);
        } else {
            if (bestModule != nullptr)
                bestModule->free_identify_partition_cookie(this, bestCookie);
            bestModule = module;
            bestCookie = cookie;
            bestPriority = priority;
        }
        boot::close(fd);
    }

    file_system_module_info* bestFileSystem = nullptr;
    float bestFileSystemPriority = -1.0f;
    for (int32 i = 0; i < gFileSystemModuleCount; i++) {
        file_system_module_info* module = gFileSystemModules[i];
        // A module without this hook can be reached only through Mount.
        if (module->identify_file_system == nullptr)
            continue;
        float priority = module->identify_file_system(this);
        if (priority <= 0)
            continue;
        if (priority > bestFileSystemPriority) {
            bestFileSystem = module;
            bestFileSystemPriority = priority;
        }
    }

    // A tie goes to the partitioning system: 0.8 against 0.8 scans for children, 0.8 against 0.9
    // takes the file system. With no file system found the other side is -1, so a recognized table
    // wins.
    if (bestModule != nullptr && bestPriority >= bestFileSystemPriority)
        return _ScanChildren(bestModule, bestCookie, mountFileSystems);

    if (bestModule != nullptr)
        bestModule->free_identify_partition_cookie(this, bestCookie);

    if (bestFileSystem != nullptr && mountFileSystems)
        return _Mount(bestFileSystem, nullptr);
    return STATUS_ENTRY_NOT_FOUND;
}

status_t Partition::_ScanChildren(partitioning_system_module_info* module, void* cookie,
                                  bool mountFileSystems)
{
    // Children left from an earlier scan that failed would be published
    // beside the new ones.
    _DropChildren();

    int fd = open_node(this, O_RDONLY);
    status_t status = module->scan_partition(fd, this, cookie);
    if (status != STATUS_OK) {
        // Nothing of the failed scan stays: no children, no cookies that
        // point into what the module frees now.
        _DropChildren();
        content_cookie = nullptr;
        flags &= ~PARTITION_FLAG_IS_PARTITIONING_SYSTEM;
    }
    module->free_identify_partition_cookie(this, cookie);
    if (status != STATUS_OK) {
        dprintf("Partitioning module `%s' recognized the partition, but failed to scan it\n",
                module->pretty_name);
        boot::close(fd);
        return status;
    }

    fIsPartitioningSystem = true;
    flags |= PARTITION_FLAG_IS_PARTITIONING_SYSTEM;
    content_type = module->pretty_name;
    platform_keep_partition_content(module, content_cookie);

    Node* node = fChildren.First();
    while (node != nullptr) {
        Partition* child = static_cast<Partition*>(node);
        node = NodeList::GetNext(node);

        child->fParentContentType = content_type;
        child->fParentContentCookie = content_cookie;
        dprintf("%p Partition::Scan(): scan child %p (start = %ld, size = %ld, parent = %p)!\n",
                this, child, (long)child->offset, (long)child->size, child->Parent());
        child->Scan(mountFileSystems, false);
        if (!mountFileSystems || child->IsFileSystem()) {
            fChildren.Remove(child);
            gPartitions.Add(child);
        }
    }

    // What is left mounted nothing although mounting was asked for.
    while (Node* child = fChildren.RemoveHead())
        child->Release();

    fModuleName = module->module_name;
    boot::close(fd);
    return STATUS_OK;
}

} // namespace boot

// Called by a module while it scans the parent. The offset is stored as given and must count from
// the start of the device. The result stays owned by the parent's list; null means an unknown
// parent or no memory.
partition_data* create_child_partition(partition_id parentID, int32 index, off_t offset, off_t size,
                                       partition_id childID)
{
    boot::Partition* parent = boot::Partition::Lookup(parentID, &gPartitions);
    if (parent == nullptr) {
        dprintf("creating partition failed: could not find partition.\n");
        return nullptr;
    }
    boot::Partition* child = parent->AddChild();
    if (child == nullptr) {
        dprintf("creating partition failed: no memory\n");
        return nullptr;
    }
    child->offset = offset;
    child->size = size;
    child->SetIndex(index);
    dprintf("new child partition!\n");
    return child;
}

void notice_partition(partition_data* partition, const char* notice)
{
    dprintf("partition %d: %s\n", (int)partition->id, notice);
    platform_partition_noticed(partition, notice);
}

partition_data* get_child_partition(partition_id id, int32 index)
{
    dprintf("get_child_partition(id = %d, index = %d)\n", (int)id, (int)index);
    return nullptr;
}

// Null stands for an unknown id as well as for a partition without a parent, including one whose
// parent has been destroyed.
partition_data* get_parent_partition(partition_id id)
{
    boot::Partition* partition = boot::Partition::Lookup(id, &gPartitions);
    if (partition == nullptr) {
        dprintf("could not find parent partition.\n");
        return nullptr;
    }
    return partition->Parent();
}

status_t add_partitions_for(int fd, bool mountFileSystems, bool isBootDevice)
{
    dprintf("add_partitions_for(fd = %d, mountFS = %s)\n", fd, mountFileSystems ? "yes" : "no");

    boot::Partition* partition = new (std::nothrow) boot::Partition(fd);
    if (partition == nullptr)
        return STATUS_NO_MEMORY;
    // Tables are laid out in the device's own sectors.
    Node* device = boot::get_node_from(fd);
    uint32 deviceBlockSize = device != nullptr ? device->BlockSize() : 0;
    // A device with 4096-byte sectors gets 4096 here; one that reports 0, or has no node, gets
    // 512.
    partition->block_size = deviceBlockSize != 0 ? deviceBlockSize : kDefaultBlockSize;
    // Must be set before the scan, because reads are cut to this size and would return nothing
    // while it is 0.
    partition->size = partition->Size();
    partition->flags |= PARTITION_FLAG_IS_DEVICE;
    // Listed before the scan, since create_child_partition looks the parent up by id from this
    // list.
    gPartitions.Add(partition);

    status_t status = partition->Scan(mountFileSystems, isBootDevice);

    // Keeps a mounted file system, and in a pass without mounting also a device with no partition
    // table, such as a boot image that Mount opens later. A partitioned device goes, as its
    // children are listed on their own.
    bool keep = (status == STATUS_OK && partition->IsFileSystem()) ||
                (!partition->IsPartitioningSystem() && !mountFileSystems);
    if (!keep) {
        gPartitions.Remove(partition);
        partition->Release();
    }
    // Finding nothing usable on the device is no error; only lack of memory is.
    return STATUS_OK;
}

status_t add_partitions_for(Node* device, bool mountFileSystems, bool isBootDevice)
{
    dprintf("add_partitions_for(%p, mountFS = %s)\n", device, mountFileSystems ? "yes" : "no");

    int fd = boot::open_node(device, O_RDONLY);
    if (fd < 0)
        return fd;

    status_t status = add_partitions_for(fd, mountFileSystems, isBootDevice);
    if (status < 0) {
        dprintf("add_partitions_for(%d) failed: %x\n", fd, (unsigned)status);
        dprintf("add_partitions_for(%d): %s\n", fd, boot::strerror(status));
    }

    boot::close(fd);
    return STATUS_OK;
}

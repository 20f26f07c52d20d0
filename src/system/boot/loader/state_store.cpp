#include "loader/state_store.h"

#include <string.h>
#include <sys/stat.h>

#include "loader/RootFileSystem.h"
#include "loader/debug.h"
#include "loader/partitions.h"

static const char* const kFATModuleName = "file_systems/dosfs/v1";
static const char* const kLoaderDirectory = "EFI/BOOT";

static Node* device_of(boot::Partition* partition)
{
    return partition != nullptr ? boot::get_node_from(partition->FD()) : nullptr;
}

static bool holds_loader_directory(Directory* volume)
{
    struct stat st = {};
    return boot::get_stat(volume, kLoaderDirectory, st) == STATUS_OK && S_ISDIR(st.st_mode);
}

// A mounted FAT volume on `device` with the loader's directory; acquired.
static Directory* find_mounted_volume(Node* device)
{
    void* cookie;
    if (gRoot->Open(&cookie, O_RDONLY) != STATUS_OK)
        return nullptr;
    Directory* found = nullptr;
    Node* node;
    while (found == nullptr && gRoot->GetNextNode(cookie, &node) == STATUS_OK) {
        Directory* volume = static_cast<Directory*>(node);
        boot::Partition* partition;
        if (gRoot->GetPartitionFor(volume, &partition) != STATUS_OK ||
            partition->ModuleName() == nullptr ||
            strcmp(partition->ModuleName(), kFATModuleName) != 0 ||
            device_of(partition) != device || !holds_loader_directory(volume))
            continue;
        found = volume;
        found->Acquire();
    }
    gRoot->Close(cookie);
    return found;
}

// The loader mounts only what may hold the boot volume: the FAT volume next
// to it is mounted here.
static Directory* mount_volume(Node* device)
{
    for (Node* node = gPartitions.First(); node != nullptr; node = NodeList::GetNext(node)) {
        boot::Partition* partition = static_cast<boot::Partition*>(node);
        if (partition->IsFileSystem() || partition->IsPartitioningSystem() ||
            device_of(partition) != device)
            continue;
        Directory* root;
        if (partition->Mount(&root) != STATUS_OK)
            continue;
        if (strcmp(partition->ModuleName(), kFATModuleName) == 0 && holds_loader_directory(root))
            return root;
        root->Release();
    }
    return nullptr;
}

static int create_store(Directory* volume)
{
    int fd = boot::open_from(volume, kStateStorePath, O_RDWR | O_CREAT, 0644);
    if (fd < 0)
        return fd;
    uint8 empty[kStateStoreSize] = {};
    if (boot::write_pos(fd, 0, empty, sizeof(empty)) != (ssize_t)sizeof(empty)) {
        boot::close(fd);
        return STATUS_ERROR;
    }
    return fd;
}

int state_store_open(Directory* bootRoot, bool create)
{
    boot::Partition* bootPartition;
    if (gRoot->GetPartitionFor(bootRoot, &bootPartition) != STATUS_OK)
        return STATUS_ENTRY_NOT_FOUND;
    Node* device = device_of(bootPartition);
    Directory* volume = find_mounted_volume(device);
    if (volume == nullptr)
        volume = mount_volume(device);
    if (volume == nullptr) {
        dprintf("state store: no FAT volume with %s on the boot disk\n", kLoaderDirectory);
        return STATUS_ENTRY_NOT_FOUND;
    }
    int fd = boot::open_from(volume, kStateStorePath, O_RDWR);
    if (fd < 0 && create)
        fd = create_store(volume);
    volume->Release();
    if (fd < 0)
        dprintf("state store: no %s: %s\n", kStateStorePath, boot::strerror(fd));
    return fd;
}

status_t state_store_load(int fd, StateStoreRecord& record, int32& slot)
{
    uint8 bytes[kStateStoreSize];
    ssize_t got = boot::read_pos(fd, 0, bytes, sizeof(bytes));
    if (got < 0)
        return (status_t)got;
    slot = state_store_read(bytes, (size_t)got, record);
    return STATUS_OK;
}

status_t state_store_save(int fd, StateStoreRecord& record, int32& slot)
{
    int32 target = state_store_seal(record, slot);
    ssize_t written =
        boot::write_pos(fd, (off_t)target * kStateStoreSlotSize, &record, sizeof(record));
    if (written != (ssize_t)sizeof(record))
        return written < 0 ? (status_t)written : STATUS_ERROR;
    slot = target;
    return STATUS_OK;
}

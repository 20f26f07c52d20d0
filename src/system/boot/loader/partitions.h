// Partitions of block devices and the records of partitioning-system and
// file-system modules.
#ifndef LOADER_PARTITIONS_H
#define LOADER_PARTITIONS_H

#include "loader/vfs.h"

struct partition_data {
    int32 id;
    off_t offset;
    off_t size;
    off_t content_size;
    uint32 block_size;
    int32 child_count;
    uint32 status;
    uint32 flags;
    // name, type and parameters are allocated by the module that publishes
    // the partition and freed with the partition.
    const char* name;
    const char* type;
    const char* content_type;
    const char* parameters;
    void* cookie;
    void* content_cookie;
};

#define PARTITION_STATUS_VALID 0
// Set by add_partitions_for on the partition over a whole device, so that
// modules can tell a device from a partition that lost its parent.
#define PARTITION_FLAG_IS_DEVICE 0x1
#define PARTITION_FLAG_IS_PARTITIONING_SYSTEM 0x4

typedef int32 partition_id;

struct file_system_module_info;
struct partitioning_system_module_info;

namespace boot
{

class Partition : public Node, public partition_data
{
public:
    explicit Partition(int deviceFD);
    ~Partition() override;

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize) override;

    off_t Size() const override;
    int32 Type() const override;

    Partition* AddChild();

    status_t Mount(Directory** _fileSystem = nullptr, bool isBootDevice = false);
    status_t Scan(bool mountFileSystems, bool isBootDevice = false);

    static Partition* Lookup(partition_id id, NodeList* list = nullptr);

    void SetParent(Partition* parent);
    Partition* Parent() const { return fParent; }

    // The content type and content cookie of the parent that published this
    // partition. They outlive the parent, which is destroyed once its
    // children are in gPartitions (the loader keeps content cookies until it hands over).
    const char* ParentContentType() const { return fParentContentType; }
    const void* ParentContentCookie() const { return fParentContentCookie; }

    // The index in its table that the module gave when it published the
    // partition (GUID entry, PC map slot; logical partitions from 4 on),
    // -1 for a whole device.
    int32 Index() const { return fIndex; }
    void SetIndex(int32 index) { fIndex = index; }

    bool IsFileSystem() const { return fIsFileSystem; }
    bool IsPartitioningSystem() const { return fIsPartitioningSystem; }
    const char* ModuleName() const { return fModuleName; }

    int FD() const { return fFD; }
    NodeList& Children() { return fChildren; }

    // A partition stays in gPartitions while it is a boot candidate, so the
    // candidate list links it a second time.
    DoublyLinkedListLink<Partition> fCandidateLink;

private:
    // Destroys the children that were never handed on to gPartitions.
    void _DropChildren();
    status_t _Mount(file_system_module_info* module, Directory** _fileSystem);
    // Publishes the children that the winning module finds, scans them and
    // hands those worth keeping to gPartitions.
    status_t _ScanChildren(partitioning_system_module_info* module, void* cookie,
                           bool mountFileSystems);

    int fFD;
    NodeList fChildren;
    Partition* fParent;
    const char* fParentContentType;
    const void* fParentContentCookie;
    bool fIsFileSystem;
    bool fIsPartitioningSystem;
    const char* fModuleName;
    int32 fIndex;
};

struct PartitionCandidateGetLink {
    DoublyLinkedListLink<Partition>* operator()(Partition* partition) const
    {
        return &partition->fCandidateLink;
    }
};

// The partitions of a device that may hold the boot volume, in order.
typedef DoublyLinkedList<Partition, PartitionCandidateGetLink> PartitionCandidateList;

} // namespace boot

struct partitioning_system_module_info {
    const char* module_name;
    uint32 flags;
    status_t (*std_ops)(int32 op, ...);

    const char* short_name;
    const char* pretty_name;
    uint32 capability_flags;

    float (*identify_partition)(int fd, partition_data* partition, void** cookie);
    status_t (*scan_partition)(int fd, partition_data* partition, void* cookie);
    void (*free_identify_partition_cookie)(partition_data* partition, void* cookie);
    void (*free_partition_cookie)(partition_data* partition);
    void (*free_partition_content_cookie)(partition_data* partition);
};

struct file_system_module_info {
    const char* module_name;
    const char* pretty_name;
    float (*identify_file_system)(boot::Partition* partition);
    status_t (*get_file_system)(boot::Partition* partition, Directory** _root);
};

#define B_MODULE_INIT 1
#define B_MODULE_UNINIT 2

// Partitions worth keeping: mounted file systems and mount candidates.
extern NodeList gPartitions;

// The partitioning modules, in the order in which they are asked.
extern partitioning_system_module_info* const gPartitionModules[];
extern const int32 gPartitionModuleCount;
// The file-system modules, in the order in which they are tried.
extern file_system_module_info* const gFileSystemModules[];
extern const int32 gFileSystemModuleCount;

// Helpers for partitioning modules.
partition_data* create_child_partition(partition_id parentID, int32 index, off_t offset, off_t size,
                                       partition_id childID);
partition_data* get_child_partition(partition_id id, int32 index);
partition_data* get_parent_partition(partition_id id);

// Something about a partition that a user should know although nothing
// failed (a table cut at a limit): logged, and passed to the platform.
void notice_partition(partition_data* partition, const char* notice);

status_t add_partitions_for(int fd, bool mountFileSystems, bool isBootDevice = false);
status_t add_partitions_for(Node* device, bool mountFileSystems, bool isBootDevice = false);

#endif

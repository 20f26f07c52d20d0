// The partitioning modules for PC partition maps: the map of a whole device
// and the chain of logical partitions inside an extended partition.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/debug.h"
#include "loader/partitions.h"
#include "partitioning/efi_gpt/Header.h"
#include "partitioning/intel/PartitionMapParser.h"
#include "partitioning/module_std_ops.h"

static const char* const kExtendedTypeName = "Intel Extended Partition";
static const char* const kMapPrettyName = "Intel Partition Map";

static const size_t kTypeNameSize = 64;
static const size_t kParametersSize = 96;
static const size_t kNoticeSize = 160;

static void mark_partitioning_system(partition_data* partition, void* contentCookie)
{
    partition->status = PARTITION_STATUS_VALID;
    partition->flags |= PARTITION_FLAG_IS_PARTITIONING_SYSTEM;
    partition->content_size = partition->size;
    partition->content_cookie = contentCookie;
}

// Publishes one child of `parent` at `mapOffset` (the device offset of the
// map's own device) plus the source's offset, with its type name; takes over
// the parameters the caller formatted. Returns the child, or null with the
// status in `_status`.
static partition_data* publish_child(partition_data* parent, off_t mapOffset, int32 index,
                                     const Partition& source, char* parameters, status_t* _status)
{
    partition_data* child =
        create_child_partition(parent->id, index, mapOffset + source.Offset(), source.Size(), -1);
    if (child == nullptr) {
        free(parameters);
        *_status = STATUS_ERROR;
        return nullptr;
    }
    child->block_size = parent->block_size;
    child->cookie = (void*)&source;

    char* type = (char*)malloc(kTypeNameSize);
    if (type == nullptr || parameters == nullptr) {
        free(type);
        free(parameters);
        *_status = STATUS_NO_MEMORY;
        return nullptr;
    }
    get_partition_type_string(source.Type(), type, kTypeNameSize);
    child->type = type;
    child->parameters = parameters;
    return child;
}

static const uint8 kGPTProtectiveType = 0xee;

// Whether any primary is of the protective type; `_only` tells whether no
// other primary is used.
static bool has_protective_entry(PartitionMap* map, bool* _only)
{
    bool protective = false;
    bool only = true;
    for (int32 i = 0; i < 4; i++) {
        PrimaryPartition* primary = map->PrimaryPartitionAt(i);
        if (primary->IsEmpty())
            continue;
        if (primary->Type() == kGPTProtectiveType)
            protective = true;
        else
            only = false;
    }
    *_only = only;
    return protective;
}

// Whether a GUID partition table is readable on the device, possibly only
// from its backup header.
static bool has_guid_table(int fd, const partition_data* partition)
{
    if (partition->block_size == 0 || partition->size <= 0)
        return false;
    EFI::Header header(fd, (partition->size - 1) / partition->block_size, partition->block_size);
    return header.InitCheck() == STATUS_OK;
}

static float pm_identify_partition(int fd, partition_data* partition, void** _cookie)
{
    if (partition->type != nullptr && strcmp(partition->type, kExtendedTypeName) == 0)
        return -1;
    // Only whole devices carry a map; a primary whose device was dropped
    // has no parent either, so the parent cannot tell.
    if ((partition->flags & PARTITION_FLAG_IS_DEVICE) == 0)
        return -1;

    PartitionMap* map = new (std::nothrow) PartitionMap;
    if (map == nullptr)
        return -1;
    PartitionMapParser parser(fd, 0, partition->size, partition->block_size);
    status_t status = parser.Parse(nullptr, map);
    if (parser.ChainCut())
        notice_partition(partition, "extended partition chain cut at its limit of 128 records");
    if (status == STATUS_OK && parser.ChainBreak() != nullptr) {
        char notice[kNoticeSize];
        snprintf(notice, sizeof(notice),
                 "extended partition record at byte %lld %s: the logical partitions from there "
                 "on are left out",
                 (long long)parser.ChainBreakOffset(), parser.ChainBreak());
        notice_partition(partition, notice);
    }
    if (status != STATUS_OK) {
        map->Release();
        return -1;
    }

    // A protective or hybrid map stands in front of a GUID partition table
    // whose primary header is gone (else the parser had seen it): the disk
    // is the GUID module's, which repairs the table from its backup. A map
    // of protective entries only describes nothing in any case.
    bool protectiveOnly;
    if (has_protective_entry(map, &protectiveOnly) &&
        (protectiveOnly || has_guid_table(fd, partition))) {
        dprintf("intel: map in front of a GUID partition table, ignoring.\n");
        map->Release();
        return -1;
    }

    *_cookie = map;
    return map->CountNonEmptyPartitions() > 0 ? 0.81f : 0.5f;
}

static status_t pm_scan_partition(int fd, partition_data* partition, void* cookie)
{
    PartitionMap* map = (PartitionMap*)cookie;
    mark_partitioning_system(partition, map);

    for (int32 i = 0; i < 4; i++) {
        PrimaryPartition* primary = map->PrimaryPartitionAt(i);
        if (primary->IsEmpty())
            continue;

        char* parameters = (char*)malloc(kParametersSize);
        if (parameters != nullptr) {
            snprintf(parameters, kParametersSize, "type = %u ; active = %d",
                     (unsigned)primary->Type(), primary->Active() ? 1 : 0);
        }
        status_t status;
        if (publish_child(partition, partition->offset, i, *primary, parameters, &status) ==
            nullptr) {
            // The children made so far are destroyed with the failed scan.
            partition->content_cookie = nullptr;
            return status;
        }
    }
    map->Acquire();
    return STATUS_OK;
}

static void pm_free_identify_partition_cookie(partition_data* partition, void* cookie)
{
    if (cookie != nullptr)
        ((PartitionMap*)cookie)->Release();
}

static void pm_free_partition_cookie(partition_data* partition)
{
    partition->cookie = nullptr;
}

static void pm_free_partition_content_cookie(partition_data* partition)
{
    if (partition->content_cookie != nullptr)
        ((PartitionMap*)partition->content_cookie)->Release();
}

static float ep_identify_partition(int fd, partition_data* partition, void** _cookie)
{
    if (partition->type == nullptr || strcmp(partition->type, kExtendedTypeName) != 0)
        return -1;
    partition_data* parent = get_parent_partition(partition->id);
    if (parent == nullptr || parent->content_type == nullptr ||
        strcmp(parent->content_type, kMapPrettyName) != 0)
        return -1;
    return 0.95f;
}

static status_t ep_scan_partition(int fd, partition_data* partition, void* cookie)
{
    PrimaryPartition* primary = (PrimaryPartition*)partition->cookie;
    partition_data* parent = get_parent_partition(partition->id);
    if (primary == nullptr || parent == nullptr)
        return STATUS_BAD_VALUE;
    mark_partitioning_system(partition, primary);

    int32 index = 0;
    for (LogicalPartition* logical = primary->FirstLogical(); logical != nullptr;
         logical = PrimaryPartition::NextLogical(logical), index++) {
        char* parameters = (char*)malloc(kParametersSize);
        if (parameters != nullptr) {
            snprintf(parameters, kParametersSize, "active %s ;\npartition_table_offset %ld ;\n",
                     logical->Active() ? "true" : "false", (long)logical->PartitionTableOffset());
        }
        status_t status;
        // Logical partitions are numbered from 4 on, after the primaries.
        if (publish_child(partition, parent->offset, 4 + index, *logical, parameters, &status) ==
            nullptr) {
            partition->content_cookie = nullptr;
            return status;
        }
    }
    return STATUS_OK;
}

static void ep_free_identify_partition_cookie(partition_data* partition, void* cookie) {}

static void ep_free_partition_cookie(partition_data* partition) {}

static void ep_free_partition_content_cookie(partition_data* partition) {}

partitioning_system_module_info gIntelPartitionMapModule = {
    "partitioning_systems/intel/map/v1",
    0,
    partitioning_module_std_ops,
    "intel",
    kMapPrettyName,
    0,
    pm_identify_partition,
    pm_scan_partition,
    pm_free_identify_partition_cookie,
    pm_free_partition_cookie,
    pm_free_partition_content_cookie,
};

partitioning_system_module_info gIntelExtendedPartitionModule = {
    "partitioning_systems/intel/extended/v1",
    0,
    partitioning_module_std_ops,
    "intel_extended",
    kExtendedTypeName,
    0,
    ep_identify_partition,
    ep_scan_partition,
    ep_free_identify_partition_cookie,
    ep_free_partition_cookie,
    ep_free_partition_content_cookie,
};

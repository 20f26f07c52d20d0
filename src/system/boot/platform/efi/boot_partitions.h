// Which partitions of a device may hold the boot volume: the same rules for
// firmware disks and for the host's disk images.
#ifndef PLATFORM_EFI_BOOT_PARTITIONS_H
#define PLATFORM_EFI_BOOT_PARTITIONS_H

#include "loader/partitions.h"

// Leaves only: a partition of a GUID partition table must be of the native
// type and its table must be the one on `device`; any other partition must
// fit on the device.
bool is_boot_partition(Node* device, boot::Partition* partition);

// Appends the boot partitions of `device` among `partitions`, in order;
// STATUS_ENTRY_NOT_FOUND when there is none.
status_t get_boot_partitions(Node* device, NodeList* partitions,
                             boot::PartitionCandidateList* bootPartitions);

#endif

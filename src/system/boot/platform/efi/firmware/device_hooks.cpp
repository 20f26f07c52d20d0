// The device hooks of the boot-volume search on a machine: its firmware's
// disks. Host programs link the host platform's.
#include "loader/platform.h"
#include "platform/efi/boot_partitions.h"
#include "platform/efi/devices.h"
#include "platform/efi/timer.h"

status_t platform_add_boot_device(stage2_args* args, NodeList* devicesList)
{
    return efi_add_boot_device(devicesList);
}

// Every disk was added as a boot device already.
status_t platform_add_block_devices(stage2_args* args, NodeList* devicesList)
{
    return devicesList->IsEmpty() ? STATUS_ENTRY_NOT_FOUND : STATUS_OK;
}

status_t platform_connect_boot_devices(stage2_args* args, NodeList* devicesList)
{
    return efi_connect_boot_devices(devicesList);
}

status_t platform_get_boot_partitions(stage2_args* args, Node* bootDevice, NodeList* partitions,
                                      boot::PartitionCandidateList* bootPartitions)
{
    return get_boot_partitions(bootDevice, partitions, bootPartitions);
}

status_t platform_register_boot_device(Node* device)
{
    return efi_register_boot_device(device, system_time());
}

#include "host/HostBootDevices.h"

#include "firmware/Firmware.h"

#include "loader/BootVolumeMessage.h"
#include "loader/platform.h"
#include "platform/efi/boot_partitions.h"
#include "platform/efi/devices.h"

namespace
{

std::vector<Node*> sDevices;
host::partitions_published_hook sPublished = nullptr;

} // namespace

namespace host
{

void set_boot_devices(const std::vector<Node*>& devices, partitions_published_hook published)
{
    sDevices = devices;
    sPublished = published;
}

} // namespace host

status_t platform_add_boot_device(stage2_args* args, NodeList* devicesList)
{
    if (sDevices.empty())
        return efi_add_boot_device(devicesList);
    devicesList->Add(sDevices.front());
    return STATUS_OK;
}

status_t platform_add_block_devices(stage2_args* args, NodeList* devicesList)
{
    // Firmware disks were all added as boot devices.
    for (size_t i = 1; i < sDevices.size(); i++)
        devicesList->Add(sDevices[i]);
    return devicesList->IsEmpty() ? STATUS_ENTRY_NOT_FOUND : STATUS_OK;
}

// Disk images are all there from the start.
status_t platform_connect_boot_devices(stage2_args* args, NodeList* devicesList)
{
    if (sDevices.empty())
        return efi_connect_boot_devices(devicesList);
    return STATUS_ENTRY_NOT_FOUND;
}

status_t platform_get_boot_partitions(stage2_args* args, Node* bootDevice, NodeList* partitions,
                                      boot::PartitionCandidateList* bootPartitions)
{
    if (sPublished != nullptr)
        sPublished(partitions);
    return get_boot_partitions(bootDevice, partitions, bootPartitions);
}

// A disk image has no firmware path; the kernel is told it booted from a
// hard disk.
status_t platform_register_boot_device(Node* device)
{
    if (sDevices.empty())
        return efi_register_boot_device(device, sim::Firmware::Current().Clock());
    return gBootVolume.SetInt32("boot method", 0);
}

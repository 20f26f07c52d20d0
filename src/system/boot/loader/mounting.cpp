#include "loader/mounting.h"

#include "loader/BootVolume.h"
#include "loader/BootVolumeMessage.h"
#include "loader/PackageVolumeInfo.h"
#include "loader/RootFileSystem.h"
#include "loader/boot_phases.h"
#include "loader/debug.h"
#include "loader/platform.h"

NodeList gBootDevices;

// How many devices at the head of gBootDevices the search has scanned, up to
// and including the one the boot volume was found on. The mount pass does
// not scan them again: their partitions are listed already, and scanning
// them twice would publish and mount everything on them twice.
static int32 sSearchedDeviceCount = 0;

static void destroy_partition(boot::Partition* partition)
{
    gPartitions.Remove(partition);
    partition->Release();
}

// Tries the candidates in order; the first mounted one that makes a boot
// volume wins. Candidates without a file system are dropped.
static bool choose_boot_volume(boot::PartitionCandidateList& candidates, BootVolume& bootVolume)
{
    while (boot::Partition* partition = candidates.RemoveHead()) {
        Directory* root;
        status_t status = partition->Mount(&root, true);
        if (status != STATUS_OK) {
            platform_boot_candidate_decided(partition, BOOT_CANDIDATE_NOT_MOUNTED, status);
            destroy_partition(partition);
            continue;
        }

        status = bootVolume.SetTo(root);
        root->Release();
        if (status != STATUS_OK) {
            platform_boot_candidate_decided(partition, BOOT_CANDIDATE_NOT_BOOTABLE, status);
            continue;
        }
        platform_boot_candidate_decided(partition, BOOT_CANDIDATE_CHOSEN, STATUS_OK);
        // Later candidates stay in gPartitions for the mount pass.
        while (candidates.RemoveHead() != nullptr)
            ;
        return true;
    }
    return false;
}

// Searches the devices from `first` on.
static bool search_devices(stage2_args* args, Node* first, BootVolume& bootVolume)
{
    for (Node* device = first; device != nullptr; device = NodeList::GetNext(device)) {
        sSearchedDeviceCount++;
        if (add_partitions_for(device, false, true) != STATUS_OK)
            continue;

        boot::PartitionCandidateList candidates;
        if (platform_get_boot_partitions(args, device, &gPartitions, &candidates) != STATUS_OK)
            continue;
        boot_phase_end(BOOT_PHASE_DEVICES);

        if (choose_boot_volume(candidates, bootVolume))
            return true;
    }
    return false;
}

status_t get_boot_file_system(stage2_args* args, BootVolume& bootVolume)
{
    status_t status = platform_add_boot_device(args, &gBootDevices);
    if (status != STATUS_OK)
        return status;
    if (search_devices(args, gBootDevices.First(), bootVolume))
        return STATUS_OK;

    // Only now, as it costs time: the devices the machine had left alone.
    Node* last = gBootDevices.Last();
    if (platform_connect_boot_devices(args, &gBootDevices) == STATUS_OK &&
        search_devices(args, NodeList::GetNext(last), bootVolume))
        return STATUS_OK;
    return STATUS_ERROR;
}

status_t mount_file_systems(stage2_args* args)
{
    Node* node = gPartitions.First();
    while (node != nullptr) {
        boot::Partition* partition = static_cast<boot::Partition*>(node);
        node = NodeList::GetNext(node);
        // A partitioning system's children are listed already; scanning it
        // again would publish and mount them a second time.
        if (partition->IsFileSystem() || partition->IsPartitioningSystem())
            continue;

        // Mount tries the tar file system too, which Scan never picks.
        if (partition->Scan(true, false) != STATUS_OK && !partition->IsFileSystem() &&
            partition->Mount() != STATUS_OK)
            destroy_partition(partition);
    }

    status_t status = platform_add_block_devices(args, &gBootDevices);
    if (status < STATUS_OK)
        return status;

    int32 index = 0;
    for (Node* device = gBootDevices.First(); device != nullptr;
         device = NodeList::GetNext(device), index++) {
        if (index >= sSearchedDeviceCount)
            add_partitions_for(device, true, false);
    }

    return gPartitions.IsEmpty() ? STATUS_ENTRY_NOT_FOUND : STATUS_OK;
}

status_t register_boot_file_system(BootVolume& bootVolume)
{
    Directory* root = bootVolume.RootDirectory();
    gRoot->AddLink("boot", root);

    boot::Partition* partition;
    status_t status = gRoot->GetPartitionFor(root, &partition);
    if (status != STATUS_OK) {
        dprintf("register_boot_file_system(): could not locate boot volume in root!\n");
        return status;
    }

    gBootVolume.SetInt64("partition offset", partition->offset);
    if (bootVolume.IsPackaged()) {
        gBootVolume.SetBool("packaged", true);
        const char* stateName = bootVolume.GetPackageVolumeState()->Name();
        if (stateName != nullptr)
            gBootVolume.AddString("packages state", stateName);
    }

    Node* device = boot::get_node_from(partition->FD());
    if (device == nullptr) {
        dprintf("register_boot_file_system(): could not get boot device!\n");
        return STATUS_ERROR;
    }
    return platform_register_boot_device(device);
}

#ifdef ORVIA_HOST
void mounting_reset_state()
{
    // Volumes hold their partitions, partitions their devices.
    delete gRoot;
    gRoot = nullptr;
    while (Node* partition = gPartitions.RemoveHead())
        partition->Release();
    while (Node* device = gBootDevices.RemoveHead())
        device->Release();
    sSearchedDeviceCount = 0;
}
#endif

// Opening disk images as the loader's block devices.
#include "host/HostVolumes.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <string.h>

#include "host/HostBootDevices.h"
#include "host/HostPartitionContents.h"
#include "host/HostSearchObservers.h"
#include "loader/BootVolumeMessage.h"
#include "loader/PackageVolumeInfo.h"
#include "loader/RootFileSystem.h"

namespace host
{

// The observers are static functions without a context argument, so they find their object here.
// Open sets it for the duration of the scan.
HostVolumes* HostVolumes::sObserving = nullptr;

HostVolumes::~HostVolumes()
{
    // The loader holds its volumes, partitions and devices until it hands
    // over; a host lets go of them here, users before what they use: the
    // boot volume's files, then the partitions kept for the tools, then the
    // loader's lists. The devices are this object's, also where the lists
    // name them.
    fBootVolume.Unset();
    for (boot::Partition* partition : fPublished)
        partition->Release();
    Node* node = gBootDevices.First();
    while (node != nullptr) {
        Node* next = NodeList::GetNext(node);
        if (std::find(fDevices.begin(), fDevices.end(), node) != fDevices.end())
            gBootDevices.Remove(node);
        node = next;
    }
    mounting_reset_state();
    release_partition_contents();
    set_boot_devices({});
    for (ImageDevice* device : fDevices)
        device->Release();
}

status_t HostVolumes::Open(const std::vector<std::string>& images, const VolumeOptions& options,
                           std::string* error)
{
    if (!_MachineRuns()) {
        sim::MachineOptions machineOptions;
        machineOptions.serial_to_stderr = options.debug;
        fMachine = std::make_unique<sim::Machine>(machineOptions);
        fMachine->StartPlatform();
    }
    if (gRoot == nullptr) {
        status_t status = vfs_init(&fArgs);
        if (status != STATUS_OK)
            return status;
    }

    for (const std::string& image : images) {
        ImageDevice* device =
            new (std::nothrow) ImageDevice(image.c_str(), options.blockSize, options.writable);
        if (device == nullptr)
            return STATUS_NO_MEMORY;
        status_t status = device->InitCheck();
        if (status != STATUS_OK) {
            if (error != nullptr)
                *error = "cannot open image \"" + image + "\": " +
                         (device->Error().empty() ? boot::strerror(status) : device->Error());
            device->Release();
            return status;
        }
        fDevices.push_back(device);
    }
    set_boot_devices(std::vector<Node*>(fDevices.begin(), fDevices.end()), _KeepListed);
    if (options.bootImage)
        gBootVolume.SetBool("booted from image", true);

    int32 tableFullBefore = descriptor_table_full_count();
    sObserving = this;
    set_boot_candidate_observer(_ObserveCandidate);
    set_partition_notice_observer(_ObserveNotice);
    fBootStatus = get_boot_file_system(&fArgs, fBootVolume);
    set_boot_candidate_observer(nullptr);

    mount_file_systems(&fArgs);
    _KeepListed(&gPartitions);
    set_partition_notice_observer(nullptr);
    sObserving = nullptr;

    // Each device with partitions holds one descriptor and each mounted
    // volume another; whatever found the table full is missing.
    if (descriptor_table_full_count() != tableFullBefore) {
        if (error != nullptr)
            *error = "the loader's " + std::to_string(MAX_VFS_DESCRIPTORS) +
                     " descriptors ran out: not every partition and volume of the " +
                     std::to_string(images.size()) + " images could be scanned";
        return STATUS_NO_MORE_FDS;
    }
    return STATUS_OK;
}

void HostVolumes::LoadOldStates()
{
    PackageVolumeInfo* info = fBootVolume.GetPackageVolumeInfo();
    // UseState comes through here on each call; the flag keeps the old states from being loaded
    // again.
    if (info != nullptr && !fOldStatesLoaded)
        info->LoadOldStates();
    fOldStatesLoaded = true;
}

status_t HostVolumes::UseState(const char* name)
{
    PackageVolumeInfo* info = fBootVolume.GetPackageVolumeInfo();
    if (info == nullptr)
        return STATUS_ENTRY_NOT_FOUND;
    LoadOldStates();
    // orvia-mkdisk --old-state names a state without its directory's prefix.
    std::string directory = strncmp(name, "state_", 6) == 0 ? name : std::string("state_") + name;
    PackageVolumeState* state = info->GetStates().First();
    while (state != nullptr &&
           (state->Name() == nullptr || strcmp(state->Name(), directory.c_str()) != 0))
        state = PackageVolumeStateList::GetNext(state);
    if (state == nullptr)
        return STATUS_ENTRY_NOT_FOUND;

    // SetTo lets go of the old volume first.
    Directory* root = fBootVolume.RootDirectory();
    root->Acquire();
    info->AcquireReference();
    status_t status = fBootVolume.SetTo(root, info, state);
    info->ReleaseReference();
    root->Release();
    return status;
}

std::vector<std::string> HostVolumes::OldStateNames()
{
    std::vector<std::string> names;
    PackageVolumeInfo* info = fBootVolume.GetPackageVolumeInfo();
    if (info == nullptr)
        return names;
    LoadOldStates();
    for (PackageVolumeState* state = info->GetStates().First(); state != nullptr;
         state = PackageVolumeStateList::GetNext(state)) {
        if (state->Name() != nullptr)
            names.push_back(state->Name());
    }
    return names;
}

status_t HostVolumes::Register()
{
    // Registration is tried while the status is still STATUS_NO_INIT; after that the stored result
    // is returned, a failure included. Without a valid boot volume nothing is tried.
    if (fBootVolume.IsValid() && fRegisterStatus == STATUS_NO_INIT)
        fRegisterStatus = register_boot_file_system(fBootVolume);
    return fRegisterStatus;
}

void HostVolumes::_ObserveCandidate(boot::Partition* candidate, boot_candidate_outcome outcome,
                                    status_t status)
{
    // The values are copied out, so the record stays usable after the candidate itself is gone.
    sObserving->fCandidates.push_back(
        {candidate->offset, candidate->size, candidate->type, outcome, status});
}

void HostVolumes::_KeepListed(NodeList* partitions)
{
    std::vector<boot::Partition*>& published = sObserving->fPublished;
    for (Node* node = partitions->First(); node != nullptr; node = NodeList::GetNext(node)) {
        boot::Partition* partition = static_cast<boot::Partition*>(node);
        // This can see the same partition more than once. Skipping known ones means one reference
        // each, matching the single release in the destructor.
        if (std::find(published.begin(), published.end(), partition) != published.end())
            continue;
        partition->Acquire();
        published.push_back(partition);
    }
}

void HostVolumes::_ObserveNotice(partition_data* data, const char* notice)
{
    // Modules are handed the records of boot::Partition objects.
    Node* device = boot::get_node_from(static_cast<boot::Partition*>(data)->FD());
    std::pair<Node*, std::string> entry(device, notice);
    std::vector<std::pair<Node*, std::string>>& notices = sObserving->fNotices;
    // The same text on the same device is kept once, while the same text on two devices gives two
    // entries.
    if (std::find(notices.begin(), notices.end(), entry) == notices.end())
        notices.push_back(entry);
}

std::vector<std::string> HostVolumes::NoticesOn(Node* device) const
{
    std::vector<std::string> notices;
    for (const auto& [noticed, notice] : fNotices) {
        if (noticed == device)
            notices.push_back(notice);
    }
    return notices;
}

// Searches the partitions kept during the scan, so it also finds ones that have since left the
// loader's list. The pointers carry no new reference and are good only as long as this object
// holds its own.
std::vector<boot::Partition*> HostVolumes::PublishedOn(Node* device) const
{
    std::vector<boot::Partition*> partitions;
    for (boot::Partition* partition : fPublished) {
        if (boot::get_node_from(partition->FD()) == device)
            partitions.push_back(partition);
    }
    return partitions;
}

bool HostVolumes::_MachineRuns()
{
    // Asking for the current firmware is the test: a std::logic_error is taken to mean that no
    // machine runs.
    try {
        sim::Firmware::Current();
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

std::vector<boot::Partition*> HostVolumes::PartitionsOf(Node* device)
{
    std::vector<boot::Partition*> partitions;
    // Reads the loader's list as it is now, unlike PublishedOn, which uses the kept partitions.
    for (Node* node = gPartitions.First(); node != nullptr; node = NodeList::GetNext(node)) {
        boot::Partition* partition = static_cast<boot::Partition*>(node);
        if (boot::get_node_from(partition->FD()) == device)
            partitions.push_back(partition);
    }
    return partitions;
}

std::vector<NamedVolume> HostVolumes::NamedVolumes()
{
    std::vector<NamedVolume> volumes;
    void* cookie;
    if (gRoot == nullptr || gRoot->Open(&cookie, O_RDONLY) != STATUS_OK)
        return volumes;
    Node* node;
    while (gRoot->GetNextNode(cookie, &node) == STATUS_OK) {
        NamedVolume volume{"", static_cast<Directory*>(node), nullptr, ""};
        gRoot->GetPartitionFor(volume.root, &volume.partition);
        char buffer[256];
        if (node->GetName(buffer, sizeof(buffer)) == STATUS_OK)
            volume.name = buffer;
        int same = 1;
        for (const NamedVolume& earlier : volumes)
            same += earlier.ownName == volume.name;
        volume.ownName = volume.name;
        if (same > 1)
            volume.name += "~" + std::to_string(same);
        volumes.push_back(volume);
    }
    gRoot->Close(cookie);
    return volumes;
}

std::string HostVolumes::VolumeNameOf(boot::Partition* partition)
{
    for (const NamedVolume& volume : NamedVolumes()) {
        if (volume.partition == partition)
            return volume.name;
    }
    return "";
}

Directory* HostVolumes::RootOf(boot::Partition* partition)
{
    for (const NamedVolume& volume : NamedVolumes()) {
        if (volume.partition == partition)
            return volume.root;
    }
    return nullptr;
}

} // namespace host

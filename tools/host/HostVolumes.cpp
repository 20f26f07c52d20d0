// Opening disk images as the loader's block devices.
#include "host/HostVolumes.h"

#include <new>
#include <stdexcept>

#include "loader/BootVolumeMessage.h"
#include "loader/RootFileSystem.h"

// The loader's objects (partitions, volumes, the names modules give them)
// live until the process ends, as they do in the loader.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace host
{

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
        status_t status = vfs_init(nullptr);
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
                *error = "cannot open image \"" + image + "\": " + boot::strerror(status);
            device->Release();
            return status;
        }
        fDevices.push_back(device);
        _ScanDevice(device, options.bootImage);
    }
    return STATUS_OK;
}

// Publishes the device's partitions without mounting, then mounts what it
// can on each of them, as the loader's mount pass does. Unlike a scan with
// mounting, this keeps partitions that hold no known file system, so that
// the tools can show them.
void HostVolumes::_ScanDevice(ImageDevice* device, bool bootImage)
{
    if (bootImage) {
        gBootVolume.SetBool("booted from image", true);
        add_partitions_for(device, false, true);
        for (boot::Partition* partition : PartitionsOf(device))
            partition->Mount(nullptr, true);
        return;
    }

    add_partitions_for(device, false);
    for (boot::Partition* partition : PartitionsOf(device)) {
        if (!partition->IsFileSystem() && !partition->IsPartitioningSystem())
            partition->Scan(true);
    }
}

bool HostVolumes::_MachineRuns()
{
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
    for (Node* node = gPartitions.First(); node != nullptr; node = NodeList::GetNext(node)) {
        boot::Partition* partition = static_cast<boot::Partition*>(node);
        if (boot::get_node_from(partition->FD()) == device)
            partitions.push_back(partition);
    }
    return partitions;
}

std::string HostVolumes::VolumeNameOf(boot::Partition* partition)
{
    void* cookie;
    if (gRoot == nullptr || gRoot->Open(&cookie, O_RDONLY) != STATUS_OK)
        return "";
    std::string name;
    Node* volume;
    while (gRoot->GetNextNode(cookie, &volume) == STATUS_OK) {
        boot::Partition* owner;
        if (gRoot->GetPartitionFor(static_cast<Directory*>(volume), &owner) != STATUS_OK ||
            owner != partition)
            continue;
        char buffer[256];
        if (volume->GetName(buffer, sizeof(buffer)) == STATUS_OK)
            name = buffer;
        break;
    }
    gRoot->Close(cookie);
    return name;
}

} // namespace host

// Opening disk images as the loader's block devices.
#include "host/HostVolumes.h"

#include <new>
#include <stdexcept>

#include "loader/RootFileSystem.h"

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
        add_partitions_for(device, true);
    }
    return STATUS_OK;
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

} // namespace host

// What every host command that reads disk images does before its real work:
// start the loader's VFS, open each image as a block device, let the
// partition scanner publish the partitions and mount what it can on them.
#ifndef HOST_HOST_VOLUMES_H
#define HOST_HOST_VOLUMES_H

#include <memory>
#include <string>
#include <vector>

#include "firmware/Machine.h"
#include "host/ImageDevice.h"
#include "loader/partitions.h"

namespace host
{

struct VolumeOptions {
    uint32 blockSize = 512;
    bool writable = false;
    // Copies the loader's debug log to standard error (only when this
    // object creates the machine).
    bool debug = false;
    // Treats the images as a boot image the loader was started from: the
    // boot-volume message says "booted from image", and each device is
    // mounted as a whole with the tar file system, as the loader does.
    bool bootImage = false;
};

// The devices stay open, and their partitions and volumes published in
// gPartitions and gRoot, for the rest of the process.
class HostVolumes
{
public:
    HostVolumes() = default;
    HostVolumes(const HostVolumes&) = delete;
    HostVolumes& operator=(const HostVolumes&) = delete;

    // Starts a simulated machine unless one runs already, then opens and
    // scans each image; fails on the first image that cannot be
    // opened, with a message for the user in `error`.
    status_t Open(const std::vector<std::string>& images, const VolumeOptions& options,
                  std::string* error = nullptr);

    const std::vector<ImageDevice*>& Devices() const { return fDevices; }

    // The partitions of gPartitions that lie on the device, in list order.
    static std::vector<boot::Partition*> PartitionsOf(Node* device);

    // The name of the volume mounted on the partition (Node::GetName of its
    // root directory); empty when there is none or it has no name.
    static std::string VolumeNameOf(boot::Partition* partition);

private:
    static bool _MachineRuns();
    static void _ScanDevice(ImageDevice* device, bool bootImage);

    std::unique_ptr<sim::Machine> fMachine;
    std::vector<ImageDevice*> fDevices;
};

} // namespace host

#endif

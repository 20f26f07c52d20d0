// The simulated firmware's disks: a block I/O protocol and a device path per
// drive over a disk-image file, and, as the firmware's partition driver does,
// a handle per partition of its GUID table or PC map with a logical-partition
// block I/O protocol and a hard-drive media node.
#ifndef FIRMWARE_DISKS_H
#define FIRMWARE_DISKS_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/efi/uefi/block_io.h"

namespace sim
{

class Firmware;

struct DiskOptions {
    // The disk-image file; empty for a removable drive without media.
    std::string image;
    uint32_t block_size = 512;
    bool removable = false;
    // The firmware has not connected the drive: its handle has a device path
    // but no block I/O, and its partitions have no handles, until
    // ConnectController starts the disk driver on it.
    bool connected = true;
    // Every read of the drive and its partitions reports a device error.
    bool fail_reads = false;
    // A block of the drive whose reads report a device error: every read
    // that includes it, or only the first `times` of them.
    struct ReadFault {
        uint64_t block;
        unsigned times = 0;
    };
    std::vector<ReadFault> read_faults = {};
    // Writes reach the image, as a machine's writes reach its disk;
    // otherwise the drive is write-protected.
    bool writable = false;
    // How long reading a KiB takes on the machine's clock; its timers fire
    // meanwhile.
    uint64_t read_microseconds_per_kib = 0;
};

class Disks
{
public:
    explicit Disks(Firmware& firmware);
    ~Disks();
    Disks(const Disks&) = delete;
    Disks& operator=(const Disks&) = delete;

    // Adds a drive and the handles of its partitions; throws
    // std::runtime_error when the image cannot be read. The loader was
    // loaded from the first partition with a FAT file system of the first
    // drive that has one, unless SetBootDevice chose another; with none,
    // the firmware finds no loader (Machine::StartLoader).
    efi_handle Add(const DiskOptions& options);

    // Block reads asked of a drive or partition handle so far, refused
    // ones included.
    uint64_t ReadCount(efi_handle handle) const;

    // The loaded image's device handle.
    void SetBootDevice(efi_handle handle);

    // Drives added, each a boot option of the firmware.
    size_t DriveCount() const;

    // Partition handles of a drive, in the order the firmware created them.
    std::vector<efi_handle> PartitionHandles(efi_handle drive) const;

    struct Volume;

private:
    // The disk driver's start: block I/O on an unconnected drive, and its
    // partitions' handles when recursive.
    bool _Connect(efi_handle handle, bool recursive);
    Volume& _AddVolume(const std::shared_ptr<int>& file, const DiskOptions& options,
                       uint64_t firstBlock, uint64_t blocks, bool logical,
                       std::vector<uint8_t> devicePath, Volume* drive);
    void _AddPartitions(Volume& drive);

    Firmware& fFirmware;
    std::list<Volume> fVolumes;
    bool fBootDeviceChosen = false;
};

} // namespace sim

#endif

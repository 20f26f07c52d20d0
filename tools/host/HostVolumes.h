// What every host command that reads disk images does before its real work:
// start the loader's VFS, open each image as a block device, search the
// first image for the boot volume and mount every other volume, as the
// loader does.
#ifndef HOST_HOST_VOLUMES_H
#define HOST_HOST_VOLUMES_H

#include <memory>
#include <string>
#include <vector>

#include "firmware/Machine.h"
#include "host/ImageDevice.h"
#include "loader/BootVolume.h"
#include "loader/mounting.h"
#include "loader/partitions.h"
#include "loader/stage2_args.h"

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

// A partition the boot-volume search tried, and what became of it.
struct BootCandidate {
    off_t offset;
    off_t size;
    const char* type;
    boot_candidate_outcome outcome;
    status_t status;
};

// A mounted volume under the name the tools reach it by: its own, or for a
// second, third ... volume of the same name (in the root's order) that name
// with "~2", "~3" ... appended, so that every volume can be named.
struct NamedVolume {
    std::string name;
    Directory* root; // gRoot keeps the reference
    boot::Partition* partition;
    std::string ownName; // what the file system calls it
};

// The devices stay open, and their partitions and volumes published in
// gPartitions and gRoot, for as long as this object.
class HostVolumes
{
public:
    HostVolumes() = default;
    // Unmounts everything and empties the loader's lists, as for a new run.
    ~HostVolumes();
    HostVolumes(const HostVolumes&) = delete;
    HostVolumes& operator=(const HostVolumes&) = delete;

    // Starts a simulated machine unless one runs already, then opens the
    // images (failing on the first that cannot be opened, with a message for
    // the user in `error`), looks for the boot volume on the first one
    // (get_boot_file_system) and mounts everything else (mount_file_systems).
    status_t Open(const std::vector<std::string>& images, const VolumeOptions& options,
                  std::string* error = nullptr);

    const std::vector<ImageDevice*>& Devices() const { return fDevices; }

    // The result of get_boot_file_system, the volume it chose (empty when it
    // failed), and the candidates it tried in order.
    status_t BootStatus() const { return fBootStatus; }
    BootVolume& GetBootVolume() { return fBootVolume; }
    const std::vector<BootCandidate>& BootCandidates() const { return fCandidates; }
    // Adds the boot volume's older package states (once), as the boot menu
    // does before it lists them.
    void LoadOldStates();
    // Sets the boot volume to the older package state of that directory
    // name, given with or without its "state_" prefix.
    status_t UseState(const char* name);
    // The directory names of the older package states, latest first.
    std::vector<std::string> OldStateNames();
    // register_boot_file_system, once a boot volume and its state are set
    // (STATUS_NO_INIT without a boot volume); also makes "/boot" reach it.
    status_t Register();
    status_t RegisterStatus() const { return fRegisterStatus; }

    // The partitions the scanner published on the device, in list order,
    // also those that the loader dropped because they hold no known file
    // system (the tools show them).
    std::vector<boot::Partition*> PublishedOn(Node* device) const;

    // What the partitioning modules noticed on the device although nothing
    // failed (a table cut at a limit), each once, in order.
    std::vector<std::string> NoticesOn(Node* device) const;

    // The partitions of gPartitions that lie on the device, in list order.
    static std::vector<boot::Partition*> PartitionsOf(Node* device);

    // Every volume mounted in gRoot, in its order.
    static std::vector<NamedVolume> NamedVolumes();
    // The name the tools give the volume mounted on the partition (see
    // NamedVolume); empty when there is none or it has no name.
    static std::string VolumeNameOf(boot::Partition* partition);
    // The root directory of the volume mounted on the partition (no
    // reference is added: gRoot keeps it), or nullptr.
    static Directory* RootOf(boot::Partition* partition);

private:
    static bool _MachineRuns();
    static void _ObserveCandidate(boot::Partition* candidate, boot_candidate_outcome outcome,
                                  status_t status);
    // Keeps a reference to each partition now in the list, so that the ones
    // the loader drops stay visible.
    static void _KeepListed(NodeList* partitions);
    static void _ObserveNotice(partition_data* partition, const char* notice);

    std::unique_ptr<sim::Machine> fMachine;
    std::vector<ImageDevice*> fDevices;
    stage2_args fArgs = {};
    BootVolume fBootVolume;
    status_t fBootStatus = STATUS_NO_INIT;
    status_t fRegisterStatus = STATUS_NO_INIT;
    bool fOldStatesLoaded = false;
    std::vector<BootCandidate> fCandidates;
    std::vector<boot::Partition*> fPublished;
    std::vector<std::pair<Node*, std::string>> fNotices;

    static HostVolumes* sObserving;
};

} // namespace host

#endif

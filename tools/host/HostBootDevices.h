// The host's side of the loader's device hooks: the disk images a program
// opened as devices, the first the disk the machine booted from, the others
// further block devices; without images, the simulated machine's firmware
// disks, as on a PC.
#ifndef HOST_HOST_BOOT_DEVICES_H
#define HOST_HOST_BOOT_DEVICES_H

#include <vector>

#include "loader/vfs.h"

namespace host
{

// Called with gPartitions when the boot device's partitions are published,
// before the boot-volume search tries to mount any of them.
typedef void (*partitions_published_hook)(NodeList* partitions);

// The devices the hooks hand out, boot device first; they must live as long
// as the loader's lists hold them. None: the machine's firmware disks.
void set_boot_devices(const std::vector<Node*>& devices,
                      partitions_published_hook published = nullptr);

} // namespace host

#endif

// Finding the boot volume on the device the firmware booted from, mounting
// every other volume, and recording the boot volume for the kernel.
#ifndef LOADER_MOUNTING_H
#define LOADER_MOUNTING_H

#include "loader/partitions.h"
#include "loader/stage2_args.h"

class BootVolume;

// Block devices, filled by the platform.
extern NodeList gBootDevices;

status_t get_boot_file_system(stage2_args* args, BootVolume& bootVolume);
status_t mount_file_systems(stage2_args* args);
status_t register_boot_file_system(BootVolume& bootVolume);

// What became of one candidate of the boot-volume search.
enum boot_candidate_outcome {
    BOOT_CANDIDATE_NOT_MOUNTED,  // no file system; the partition is dropped
    BOOT_CANDIDATE_NOT_BOOTABLE, // mounted, but BootVolume::SetTo failed
    BOOT_CANDIDATE_CHOSEN,
};

#ifdef ORVIA_HOST
// Drops the mounted volumes, the partitions and the devices of one run, and
// forgets the search, so that the next run of the same process starts as the
// loader does (the host frees the scans' tables after it). Call it while the
// devices still work (their machine runs); devices in gBootDevices must be
// owned by that list.
void mounting_reset_state();
#endif

#endif

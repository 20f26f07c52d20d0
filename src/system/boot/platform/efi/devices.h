// The EFI platform's device hooks: every whole firmware disk as a node, the
// disk the loader was started from first, and the description of the boot
// disk for the kernel.
#ifndef PLATFORM_EFI_DEVICES_H
#define PLATFORM_EFI_DEVICES_H

#include "loader/partitions.h"
#include "loader/vfs.h"

// Appends a node for every usable whole disk; STATUS_ENTRY_NOT_FOUND when the
// list stays empty, or the firmware's status when it cannot list the disks.
status_t efi_add_boot_device(NodeList* devices);

// Connects every controller, as the firmware's own "connect all" does, for
// the disks that the firmware left without block I/O (it connects only what
// its boot order names), and appends those not listed yet; STATUS_OK when
// there are any.
status_t efi_connect_boot_devices(NodeList* devices);

// Writes "boot method" and "disk identifier" for `device` into gBootVolume;
// `now` (microseconds) picks the position of the last sample.
status_t efi_register_boot_device(Node* device, bigtime_t now);

#endif

// The boot sequence's hooks for its menu and its search on a machine: the
// menu is the loader's own, no one but the log follows the search and the
// kernel's loading, and the tables the scans read stay. Host programs link the host platform's.
#include "loader/platform.h"
#include "loader/user_menu.h"

status_t platform_boot_menu(BootVolume& bootVolume, PathBlocklist& blocklist)
{
    return user_menu(bootVolume, blocklist);
}

void platform_boot_candidate_decided(boot::Partition*, boot_candidate_outcome, status_t) {}

void platform_partition_noticed(partition_data*, const char*) {}

void platform_kernel_load_tried(const char*, int, status_t) {}

// The tables stay until the kernel takes the memory over.
void platform_keep_partition_content(partitioning_system_module_info*, void*) {}

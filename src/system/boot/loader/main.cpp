// The boot sequence: from an empty heap to the started kernel.
#include "loader/main.h"

#include <string.h>

#include "loader/BootVolume.h"
#include "loader/BootVolumeMessage.h"
#include "loader/LoadSnapshot.h"
#include "loader/PackageVolumeState.h"
#include "loader/PathBlocklist.h"
#include "loader/RootFileSystem.h"
#include "loader/boot_phases.h"
#include "loader/console.h"
#include "loader/debug.h"
#include "loader/decompression_check.h"
#include "loader/file_systems/packagefs/packagefs.h"
#include "loader/heap.h"
#include "loader/kernel_args.h"
#include "loader/load_kernel.h"
#include "loader/load_modules.h"
#include "loader/mounting.h"
#include "loader/partitions.h"
#include "loader/platform.h"
#include "loader/preloaded_image.h"
#include "loader/safemode.h"
#include "loader/state_boot.h"
#include "loader/vfs.h"
#include "support/Errors.h"

namespace
{

// The size of the record without its last two fields, which only a kernel
// given microcode reads.
const uint32 kArgsSizeWithoutMicrocode = offsetof(kernel_args, microcode);
static_assert(kArgsSizeWithoutMicrocode == 3732);
static_assert(sizeof(kernel_args) == 3744);

// The kernel reads the flattened message in place, so it must be 8-byte
// aligned; kernel-argument blocks of alignment 1 are not.
void hand_over_boot_volume_message()
{
    const int32 size = gBootVolume.ContentSize();
    void* block = kernel_args_malloc((size_t)size + 7, 1);
    if (block == nullptr)
        panic("Could not allocate memory for the boot volume kernel arguments");
    void* message = (void*)(((addr_t)block + 7) & ~(addr_t)7);
    memcpy(message, gBootVolume.Buffer(), (size_t)size);
    gKernelArgs.boot_volume_message = message;
    gKernelArgs.boot_volume_message_size = size;
}

// The volume and state booted from, in one line that a person looks for
// first in the log.
void log_boot_volume(BootVolume& volume)
{
    char name[256] = "";
    if (volume.RootDirectory()->GetName(name, sizeof(name)) != STATUS_OK)
        strlcpy(name, "(no name)", sizeof(name));
    if (!volume.IsPackaged()) {
        dprintf("boot volume: \"%s\", not packaged\n", name);
        return;
    }
    PackageVolumeState* state = volume.GetPackageVolumeState();
    dprintf("boot volume: \"%s\", packaged, state \"%s\"\n", name,
            state != nullptr ? state->DisplayName() : "none");
}

// The modules loaded, by name, in list order.
void log_modules()
{
    char names[512] = "";
    int count = 0;
    for (preloaded_image* image = gKernelArgs.preloaded_images; image != nullptr;
         image = image->next) {
        if (count++ > 0)
            strlcat(names, ", ", sizeof(names));
        strlcat(names, image->name != nullptr ? (char*)image->name : "?", sizeof(names));
    }
    dprintf("modules: %d loaded%s%s\n", count, count > 0 ? ": " : "", names);
}

// Whether the keys held at start have asked for the menu by now, without
// waiting for the rest of the window.
bool menu_asked_so_far()
{
    return !platform_boot_options_pending() &&
           (platform_boot_options() & BOOT_OPTION_SHOW_MENU) != 0;
}

// Whether the default choice may be loaded ahead: reading a packaged
// volume's store mounts the boot disk's volumes up to its EFI system
// partition, which would put them before those of the disks searched first
// in the menu's list.
bool may_load_ahead(BootVolume& volume)
{
    boot::Partition* partition;
    return !volume.IsPackaged() ||
           (gRoot->GetPartitionFor(volume.RootDirectory(), &partition) == STATUS_OK &&
            boot::get_node_from(partition->FD()) == gBootDevices.First());
}

// What of the default choice was loaded before the menu decision.
struct loaded_ahead {
    bool settings = false;
    bool kernel = false;
    status_t kernel_status = STATUS_OK;
    // The logo's kernel memory, taken where the switch to the logo takes it.
    bool logo = false;
    bool modules = false;
};

// The default choice, loaded while the keys held at start are still read:
// what a boot without the menu loads, but for the store's write. Stops
// before the kernel and between modules once the keys ask for the menu.
void load_ahead(stage2_args* args, BootVolume& volume, StatePlan& plan, loaded_ahead& loaded)
{
    load_driver_settings(args, volume.RootDirectory());
    boot_phase_end(BOOT_PHASE_SETTINGS);
    loaded.settings = true;
    plan_state_choice(volume, plan);
    if (menu_asked_so_far())
        return;

    loaded.kernel = true;
    loaded.kernel_status = load_kernel(args, volume);
    if (loaded.kernel_status < STATUS_OK)
        return;
    boot_phase_end(BOOT_PHASE_KERNEL);

    // The switch itself waits for the window, which may keep the text console.
    loaded.logo = platform_reserve_logo_memory(true);
    log_boot_volume(volume);
    load_modules(args, volume, menu_asked_so_far);
    if (menu_asked_so_far())
        return;
    log_modules();
    boot_phase_end(BOOT_PHASE_MODULES);
    loaded.modules = true;
}

// Gives up the kernel, the modules and the logo's memory loaded ahead: the
// kernel's record and memory are as the boot-volume search left them.
void forget_ahead(LoadSnapshot& snapshot, loaded_ahead& loaded)
{
    platform_reserve_logo_memory(false);
    snapshot.Restore();
    loaded = {};
}

// Gives up what was loaded ahead, the volume's state too.
void drop_ahead(const char* reason, LoadSnapshot& snapshot, StatePlan& plan, BootVolume& volume,
                loaded_ahead& loaded)
{
    int modules = 0;
    for (preloaded_image* image = gKernelArgs.preloaded_images; image != nullptr;
         image = image->next)
        modules++;
    dprintf("%s asked for: dropping what was loaded ahead (settings, %s, %d modules)\n", reason,
            gKernelArgs.kernel_image != nullptr ? "kernel" : "no kernel", modules);
    drop_state_choice(volume, plan);
    forget_ahead(snapshot, loaded);
}

// Everything from the choice of the boot volume to the hand-off. Returns
// only when no kernel can be started; the boot volume and the blocklist live
// on the heap and are gone before the heap is released.
void boot_from_volume(stage2_args* args)
{
    BootVolume bootVolume;
    PathBlocklist pathBlocklist;
    bool allVolumesMounted = false;
    bool menuShown = false;

    status_t status = get_boot_file_system(args, bootVolume);
    boot_phase_end(BOOT_PHASE_BOOT_VOLUME);

    LoadSnapshot snapshot;
    StatePlan plan;
    loaded_ahead loaded;
    if (status == STATUS_OK && platform_boot_options_pending() && may_load_ahead(bootVolume) &&
        snapshot.Take() == STATUS_OK)
        load_ahead(args, bootVolume, plan, loaded);

    // Asked also when no volume was found: the menu comes only after the
    // keys held at start have been read.
    const uint32 options = platform_boot_options();
    if (status != STATUS_OK || (options & BOOT_OPTION_SHOW_MENU) != 0) {
        if (loaded.settings)
            drop_ahead("boot menu", snapshot, plan, bootVolume, loaded);
        menuShown = true;
        if (!bootVolume.IsValid())
            boot::puts("\tno boot path found, scan for all partitions...\n");
        if (mount_file_systems(args) < STATUS_OK)
            boot::puts("Could not locate any supported boot devices!\n");
        allVolumesMounted = true;
        if (platform_boot_menu(bootVolume, pathBlocklist) < STATUS_OK)
            return;
    }
    if (!bootVolume.IsValid())
        return;
    boot_phase_end(BOOT_PHASE_BOOT_MENU);
    // Without the logo its memory must not be there, nor anything placed
    // after it.
    if (loaded.logo && (options & BOOT_OPTION_TEXT_CONSOLE) != 0)
        drop_ahead("text console", snapshot, plan, bootVolume, loaded);

    // The store is written only now that the menu is not shown; a try it
    // cannot count boots another state, loaded anew.
    const bool stateWritten = loaded.settings;
    if (stateWritten && !write_state_choice(bootVolume, plan))
        forget_ahead(snapshot, loaded);
    if (!loaded.settings) {
        // Only the first volume's settings files: one chosen after a failed
        // kernel does not contribute its own.
        load_driver_settings(args, bootVolume.RootDirectory());
        boot_phase_end(BOOT_PHASE_SETTINGS);
        // A state chosen in the menu is booted as chosen.
        if (!menuShown && !stateWritten)
            apply_state_choice(bootVolume);
    }

    status_t kernel = loaded.kernel ? loaded.kernel_status : load_kernel(args, bootVolume);
    while (kernel < STATUS_OK) {
        loaded = {};
        bootVolume.Unset();
        if (!allVolumesMounted && mount_file_systems(args) < STATUS_OK)
            panic("Could not locate any supported boot devices!\n");
        if (platform_boot_menu(bootVolume, pathBlocklist) != STATUS_OK || !bootVolume.IsValid())
            return;
        allVolumesMounted = true;
        kernel = load_kernel(args, bootVolume);
    }
    if (!loaded.kernel)
        boot_phase_end(BOOT_PHASE_KERNEL);

    if (bootVolume.IsPackaged())
        packagefs_apply_path_blocklist(bootVolume.SystemDirectory(), pathBlocklist);

    register_boot_file_system(bootVolume);

    if ((options & BOOT_OPTION_TEXT_CONSOLE) == 0)
        platform_switch_to_logo();

    if (!loaded.modules) {
        log_boot_volume(bootVolume);
        load_modules(args, bootVolume);
        log_modules();
        boot_phase_end(BOOT_PHASE_MODULES);
    }

    gKernelArgs.microcode = nullptr;
    gKernelArgs.microcode_size = 0;
    platform_load_ucode(bootVolume);
    boot_phase_end(BOOT_PHASE_MICROCODE);

    apply_boot_settings();

    gKernelArgs.args_version = 1;
    gKernelArgs.args_size =
        gKernelArgs.microcode != nullptr ? (uint32)sizeof(kernel_args) : kArgsSizeWithoutMicrocode;

    hand_over_boot_volume_message();

    platform_cleanup_devices();
    heap_print_statistics();
    platform_start_kernel();
}

} // namespace

int boot::main(stage2_args* args)
{
    if (heap_init(args) < STATUS_OK)
        panic("Could not initialize heap!\n");
    boot_phase_end(BOOT_PHASE_HEAP);

    // The defaults of the two syslog items of the debug menu.
    gKernelArgs.debug_syslog_enabled = 1;
    gKernelArgs.save_previous_syslog = 1;

    add_stage2_driver_settings(args);
    platform_init_video();

    if (vfs_init(args) < STATUS_OK)
        panic("Could not initialize VFS!\n");

    dprintf("Welcome to the Orvia boot loader!\n");
    check_decompression();

    boot_from_volume(args);

    heap_release(args);
    return 0;
}

// The hooks the generic loader calls and the platform provides.
#ifndef LOADER_PLATFORM_H
#define LOADER_PLATFORM_H

#include "loader/mounting.h"
#include "loader/partitions.h"
#include "loader/stage2_args.h"
#include "loader/vfs.h"
#include "support/SupportDefs.h"

class BootVolume;
class Menu;
class MenuItem;
class PathBlocklist;

// The options are separate bits, so one uint32 can carry both.
#define BOOT_OPTION_SHOW_MENU 1
#define BOOT_OPTION_TEXT_CONSOLE 2

// Protection bits of platform_allocate_region.
#define B_READ_AREA 1
// Protections are combined by OR: read and write together are 1 | 2 = 3.
#define B_WRITE_AREA 2
#define B_EXECUTE_AREA 4

uint32 platform_boot_options();
// True while the keys held at start are still being read, so that
// platform_boot_options would wait; false once the window is over (or when
// none was opened), when it returns at once.
bool platform_boot_options_pending();
status_t platform_init_video();
status_t platform_switch_to_logo();
// Takes the kernel memory the switch to the logo would take, in the order it
// takes it, so that what is loaded before the switch is placed as after it;
// false when the switch would take none. The switch then uses it. With
// `reserve` false, forgets what was taken (given up with the load).
bool platform_reserve_logo_memory(bool reserve);
void platform_switch_to_text_mode();
void platform_load_ucode(BootVolume& volume);
void platform_cleanup_devices();
[[noreturn]] void platform_start_kernel();
void platform_exit();

// A raw reading of the platform's clock, and a reading in microseconds (right
// once the time base is calibrated, also for readings taken before).
uint64 platform_clock_ticks();
bigtime_t platform_ticks_to_microseconds(uint64 ticks);

status_t platform_init_heap(stage2_args* args, void** _base, void** _top);
void platform_release_heap(stage2_args* args, void* base);
status_t platform_allocate_region(void** _address, size_t size, uint8 protection,
                                  bool exactAddress);
status_t platform_free_region(void* address, size_t size);
// The regions allocated so far and the next kernel address to be handed out.
struct platform_region_mark {
    uint64 regions;
    uint64 next_kernel_address;
};
platform_region_mark platform_mark_regions();
// Frees every region allocated since the mark for the kernel (those with a
// kernel address; the heap keeps its own) and hands out the kernel addresses
// given since once more, as if none of it had happened.
void platform_release_regions_since(const platform_region_mark& mark);
status_t platform_bootloader_address_to_kernel_address(void* address, uint64* _result);
status_t platform_kernel_address_to_bootloader_address(uint64 address, void** _result);

status_t platform_add_boot_device(stage2_args* args, NodeList* devicesList);
status_t platform_add_block_devices(stage2_args* args, NodeList* devicesList);
// Makes the devices reachable that the machine had not set up (a firmware
// connects only the disks its boot order names) and appends those not on the
// list yet; STATUS_OK when there are any.
status_t platform_connect_boot_devices(stage2_args* args, NodeList* devicesList);
status_t platform_get_boot_partitions(stage2_args* args, Node* bootDevice, NodeList* partitions,
                                      boot::PartitionCandidateList* bootPartitions);
status_t platform_register_boot_device(Node* device);

// Where the boot sequence offers the boot menu: on a machine the loader's own
// (user_menu); a host program may answer in its place.
status_t platform_boot_menu(BootVolume& bootVolume, PathBlocklist& blocklist);

// Told about every candidate of the boot-volume search as it is decided
// (before a dropped partition is destroyed), and about what a partitioning
// module noticed although nothing failed (a table cut at a limit); the host
// tools explain the search with them.
void platform_boot_candidate_decided(boot::Partition* candidate, boot_candidate_outcome outcome,
                                     status_t status);
void platform_partition_noticed(partition_data* partition, const char* notice);
// Told of every kernel file load_kernel opened, while its descriptor is still
// open, with the status of loading and relocating it: host tools read the file
// the kernel came from. A null path (fd -1) says that the kernels told of were
// given up, as if none had been tried.
void platform_kernel_load_tried(const char* path, int fd, status_t status);

// The table a scan read (the module's content cookie): the partitions the
// scan published point into it (their cookies and ParentContentCookie), also
// once their parent is gone, so it stays for the rest of the boot.
void platform_keep_partition_content(partitioning_system_module_info* module, void* cookie);

// user_menu calls this for the main menu and again for the safe-mode menu, so an implementation
// has to look at which menu it was given.
void platform_add_menus(Menu* menu);
void platform_update_menu_item(Menu* menu, MenuItem* item);
// user_menu reads the marked items once this returns, so the choices must by then be stored in the
// menu's items.
void platform_run_menu(Menu* menu);
size_t platform_get_user_input_text(Menu* menu, MenuItem* item, char* buffer, size_t bufferSize);
char* platform_debug_get_log_buffer(size_t* _size);

#endif

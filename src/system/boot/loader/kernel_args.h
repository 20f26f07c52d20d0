// The record the kernel is started with, and the allocator for memory that the
// kernel keeps after the hand-off.
#ifndef LOADER_KERNEL_ARGS_H
#define LOADER_KERNEL_ARGS_H

#include <stddef.h>

#include "loader/KernelArgsAllocator.h"
#include "loader/KernelPointer.h"
#include "loader/address_ranges.h"
#include "support/SupportDefs.h"

// These capacities are part of the record's layout. An address_range takes 16 bytes, so 32 entries
// fill 0x200 bytes, and one more entry would move every later field by 16.
#define MAX_PHYSICAL_MEMORY_RANGE 32
#define MAX_PHYSICAL_ALLOCATED_RANGE 32
#define MAX_VIRTUAL_ALLOCATED_RANGE 32
// Each chunk and each large block needs an entry unless it merges with a neighbour, so this limits
// how many regions the allocator can take before it panics.
#define MAX_KERNEL_ARGS_RANGE 20
// Sizes three arrays at once: the stacks take 64 * 16 = 0x400 bytes, and each of the two APIC
// arrays takes 64 * 4 = 0x100.
#define MAX_BOOT_CPUS 64

#define CURRENT_KERNEL_ARGS_VERSION 1

struct preloaded_image;

// One settings text handed to the kernel; the list is newest first.
struct driver_settings_entry {
    KernelPointer<driver_settings_entry> next;
    char name[32];
    KernelPointer<char> buffer;
    uint32 size;
} B_PACKED;

// 8 + 32 + 8 + 4 bytes; rounding up to 8-byte alignment would make it 56 and break the match with
// the kernel.
static_assert(sizeof(driver_settings_entry) == 52);
static_assert(offsetof(driver_settings_entry, next) == 0);
static_assert(offsetof(driver_settings_entry, name) == 8);
static_assert(offsetof(driver_settings_entry, buffer) == 40);
static_assert(offsetof(driver_settings_entry, size) == 48);

// The kernel reads this record by offset; reserved gaps stay zero.
struct kernel_args {
    // Set just before the hand-off: 3744 when there is microcode, otherwise 3732, which ends the
    // record right before the microcode field.
    uint32 args_size;
    uint32 args_version;
    // Set by load_kernel once the image is loaded, before it is relocated.
    KernelPointer<preloaded_image> kernel_image;
    KernelPointer<preloaded_image> preloaded_images;

    // Only the first entries up to this count are valid. Trimming lowers the count and leaves the
    // dropped entries in the array, so readers must not go past it.
    uint32 physical_memory_count;
    // Starts at 0x1c, which is not a multiple of 8. Without packing, the compiler could insert
    // four bytes here and shift the rest of the record.
    address_range physical_memory[MAX_PHYSICAL_MEMORY_RANGE];
    uint32 physical_allocated_count;
    address_range physical_allocated[MAX_PHYSICAL_ALLOCATED_RANGE];
    uint32 virtual_allocated_count;
    address_range virtual_allocated[MAX_VIRTUAL_ALLOCATED_RANGE];
    uint32 kernel_args_range_count;
    // Filled by the kernel-argument allocator, one insertion for each region it takes, with kernel
    // addresses.
    address_range kernel_args_ranges[MAX_KERNEL_ARGS_RANGE];
    // In bytes, and added up over calls. Trimming twice counts nothing twice, because the first
    // pass already cut the ranges.
    uint64 ignored_physical_memory;

    uint32 num_cpus;
    address_range cpu_kernel_stacks[MAX_BOOT_CPUS];

    // Points at the aligned message, which may lie up to 7 bytes into its block, so this is not an
    // address for kernel_args_free.
    KernelPointer<void> boot_volume_message;
    // Counts the message alone, without the 7 spare bytes allocated for alignment.
    int32 boot_volume_message_size;
    KernelPointer<driver_settings_entry> driver_settings_list;

    uint64 frame_buffer_start;
    uint64 frame_buffer_size;
    uint32 frame_buffer_bytes_per_row;
    uint16 frame_buffer_width;
    uint16 frame_buffer_height;
    uint8 frame_buffer_depth;
    uint8 frame_buffer_enabled;
    // Fills 0xba2 and 0xba3 so that video_table lands on 0xba4.
    uint8 reserved_ba2[2];
    KernelPointer<void> video_table;
    uint16 video_table_count;
    // This single byte puts video_info at the odd offset 0xbaf. The fields after it stay at odd
    // offsets until the one-byte debug_syslog_enabled brings serial_ports to 0xbd0.
    uint8 reserved_bae[1];
    KernelPointer<void> video_info;

    KernelPointer<char> debug_log;
    uint8 reserved_bbf[8];
    uint32 debug_log_size;
    // boot::main sets this and debug_syslog_enabled to 1 before it adds any driver settings, so
    // later steps can still override them.
    uint32 save_previous_syslog;
    uint8 debug_syslog_enabled;
    uint16 serial_ports[4];
    uint8 reserved_bd8[8];
    uint16 platform_flags;
    // Spans 22 bytes, from 0xbe2 to 0xbf8. A new field placed in a gap must shrink the gap by its
    // own size.
    uint8 reserved_be2[22];

    uint32 time_conversion_factor;
    uint64 cpu_clock_speed;
    // The 32-bit physical addresses here and below can only name memory under 4 GiB, unlike the
    // 64-bit acpi_root.
    uint32 page_directory_physical;
    uint64 page_directory_virtual;
    uint8 reserved_c10[68];
    uint64 virtual_end;
    uint8 reserved_c5c[8];
    uint32 apic_time_conversion_factor;
    uint32 apic_physical;
    KernelPointer<void> apic;
    uint32 ioapic_physical;
    // Has the same number of entries as cpu_apic_version and cpu_kernel_stacks, so num_cpus must
    // not exceed MAX_BOOT_CPUS.
    uint32 cpu_apic_id[MAX_BOOT_CPUS];
    uint32 cpu_apic_version[MAX_BOOT_CPUS];
    uint32 hpet_physical;
    KernelPointer<void> hpet;
    uint64 acpi_root;

    KernelPointer<void> boot_splash;
    // Cleared right before platform_load_ucode runs; a null value afterwards selects the shorter
    // args_size. A field added behind this one would also fall outside that shorter size.
    KernelPointer<void> microcode;
    uint32 microcode_size;
} B_PACKED;

// The checks pin the size and the offset of each field, so a changed type or a new field stops the
// build instead of silently moving what the kernel reads. The end adds up as 0xe94 + 8 + 4 =
// 0xea0, or 3744.
static_assert(sizeof(kernel_args) == 3744);
static_assert(offsetof(kernel_args, args_size) == 0x000);
static_assert(offsetof(kernel_args, args_version) == 0x004);
static_assert(offsetof(kernel_args, kernel_image) == 0x008);
static_assert(offsetof(kernel_args, preloaded_images) == 0x010);
static_assert(offsetof(kernel_args, physical_memory_count) == 0x018);
static_assert(offsetof(kernel_args, physical_memory) == 0x01c);
static_assert(offsetof(kernel_args, physical_allocated_count) == 0x21c);
static_assert(offsetof(kernel_args, physical_allocated) == 0x220);
static_assert(offsetof(kernel_args, virtual_allocated_count) == 0x420);
static_assert(offsetof(kernel_args, virtual_allocated) == 0x424);
static_assert(offsetof(kernel_args, kernel_args_range_count) == 0x624);
static_assert(offsetof(kernel_args, kernel_args_ranges) == 0x628);
static_assert(offsetof(kernel_args, ignored_physical_memory) == 0x768);
static_assert(offsetof(kernel_args, num_cpus) == 0x770);
static_assert(offsetof(kernel_args, cpu_kernel_stacks) == 0x774);
static_assert(offsetof(kernel_args, boot_volume_message) == 0xb74);
static_assert(offsetof(kernel_args, boot_volume_message_size) == 0xb7c);
static_assert(offsetof(kernel_args, driver_settings_list) == 0xb80);
static_assert(offsetof(kernel_args, frame_buffer_start) == 0xb88);
static_assert(offsetof(kernel_args, frame_buffer_size) == 0xb90);
static_assert(offsetof(kernel_args, frame_buffer_bytes_per_row) == 0xb98);
static_assert(offsetof(kernel_args, frame_buffer_width) == 0xb9c);
static_assert(offsetof(kernel_args, frame_buffer_height) == 0xb9e);
static_assert(offsetof(kernel_args, frame_buffer_depth) == 0xba0);
static_assert(offsetof(kernel_args, frame_buffer_enabled) == 0xba1);
static_assert(offsetof(kernel_args, reserved_ba2) == 0xba2);
static_assert(offsetof(kernel_args, video_table) == 0xba4);
static_assert(offsetof(kernel_args, video_table_count) == 0xbac);
static_assert(offsetof(kernel_args, reserved_bae) == 0xbae);
static_assert(offsetof(kernel_args, video_info) == 0xbaf);
static_assert(offsetof(kernel_args, debug_log) == 0xbb7);
static_assert(offsetof(kernel_args, reserved_bbf) == 0xbbf);
static_assert(offsetof(kernel_args, debug_log_size) == 0xbc7);
static_assert(offsetof(kernel_args, save_previous_syslog) == 0xbcb);
static_assert(offsetof(kernel_args, debug_syslog_enabled) == 0xbcf);
static_assert(offsetof(kernel_args, serial_ports) == 0xbd0);
static_assert(offsetof(kernel_args, reserved_bd8) == 0xbd8);
static_assert(offsetof(kernel_args, platform_flags) == 0xbe0);
static_assert(offsetof(kernel_args, reserved_be2) == 0xbe2);
static_assert(offsetof(kernel_args, time_conversion_factor) == 0xbf8);
static_assert(offsetof(kernel_args, cpu_clock_speed) == 0xbfc);
static_assert(offsetof(kernel_args, page_directory_physical) == 0xc04);
static_assert(offsetof(kernel_args, page_directory_virtual) == 0xc08);
static_assert(offsetof(kernel_args, reserved_c10) == 0xc10);
static_assert(offsetof(kernel_args, virtual_end) == 0xc54);
static_assert(offsetof(kernel_args, reserved_c5c) == 0xc5c);
static_assert(offsetof(kernel_args, apic_time_conversion_factor) == 0xc64);
static_assert(offsetof(kernel_args, apic_physical) == 0xc68);
static_assert(offsetof(kernel_args, apic) == 0xc6c);
static_assert(offsetof(kernel_args, ioapic_physical) == 0xc74);
static_assert(offsetof(kernel_args, cpu_apic_id) == 0xc78);
static_assert(offsetof(kernel_args, cpu_apic_version) == 0xd78);
static_assert(offsetof(kernel_args, hpet_physical) == 0xe78);
static_assert(offsetof(kernel_args, hpet) == 0xe7c);
static_assert(offsetof(kernel_args, acpi_root) == 0xe84);
static_assert(offsetof(kernel_args, boot_splash) == 0xe8c);
static_assert(offsetof(kernel_args, microcode) == 0xe94);
static_assert(offsetof(kernel_args, microcode_size) == 0xe9c);

// Zero-filled at start; fields nobody fills stay zero.
extern kernel_args gKernelArgs;

// The range arrays of gKernelArgs, each with its capacity.
status_t insert_physical_memory_range(uint64 start, uint64 size);
status_t remove_physical_memory_range(uint64 start, uint64 size);
uint64 total_physical_memory();
status_t insert_physical_allocated_range(uint64 start, uint64 size);
status_t insert_virtual_allocated_range(uint64 start, uint64 size);
// Drops physical memory above 4 GiB, counting it in ignored_physical_memory,
// and remembers that it was asked for: a platform that builds the ranges only
// later, from the memory map it leaves the firmware with, drops it then.
void ignore_physical_memory_ranges_beyond_4gb();
bool physical_memory_beyond_4gb_ignored();

// Memory the kernel keeps: small blocks come from 64 KiB chunks, large ones get
// a region of their own. alignment is a power of two from 1 to 128.
void* kernel_args_malloc(size_t size, uint8 alignment);
// A copy in kernel-argument memory; null for a null or empty string.
char* kernel_args_strdup(const char* string);
// Gives back the most recent block; any other block stays allocated.
void kernel_args_free(void* block);
// The allocator as it stands, and its return to such a state: the blocks
// allocated since are given back (the regions of chunks and large blocks
// taken since are the platform's to free).
KernelArgsAllocator kernel_args_allocator();
void kernel_args_set_allocator(const KernelArgsAllocator& allocator);

#endif

/* The record the boot loader hands to the kernel, as the kernel reads it:
 * packed, little-endian, 64-bit pointer fields holding kernel addresses.
 * Every field is pinned to its offset and width below, so that a compiler
 * that lays it out differently stops the build. */
#ifndef FOREIGN_KERNEL_ARGS_H
#define FOREIGN_KERNEL_ARGS_H

#include <stddef.h>
#include <stdint.h>

/* Defines the handed-over record, the structures reached from it and the assertions that hold them
   in place. Lists inside the record are fixed arrays with a separate count, while settings entries
   form a chain through next. Addresses are kept as plain integers, so a reader must check and cast
   them before use. As the layout is shared with the loader, a field can't be moved or resized on
   this side alone. */
#define KERNEL_ARGS_SIZE 3744
/* Shorter by the 8-byte address and the 4-byte size of the microcode: 3744 - 12 = 3732. */
#define KERNEL_ARGS_SIZE_WITHOUT_MICROCODE 3732
#define KERNEL_ARGS_VERSION 1

/* These limits size the arrays in the record, so they are part of its layout: one more range here
   would move the fields behind it by 16 bytes. The counts come from the loader and must be held
   against them before indexing. */
#define MAX_PHYSICAL_MEMORY_RANGE 32
#define MAX_PHYSICAL_ALLOCATED_RANGE 32
#define MAX_VIRTUAL_ALLOCATED_RANGE 32
#define MAX_KERNEL_ARGS_RANGE 20
#define MAX_BOOT_CPUS 64

/* Covers start up to, but not including, start + size. */
struct address_range {
    uint64_t start;
    uint64_t size;
} __attribute__((packed));

/* Packing is needed because the 4-byte counts put 8-byte fields on unaligned offsets, as with
   physical_memory at 0x01c. Read members through the struct; a plain uint64_t pointer to one would
   lose the knowledge that it is unaligned. */
struct kernel_args {
    uint32_t args_size;
    uint32_t args_version;
    uint64_t kernel_image;
    uint64_t preloaded_images;
    uint32_t physical_memory_count;
    struct address_range physical_memory[MAX_PHYSICAL_MEMORY_RANGE];
    uint32_t physical_allocated_count;
    /* The page tables themselves have to be listed here, as check_page_tables demands. */
    struct address_range physical_allocated[MAX_PHYSICAL_ALLOCATED_RANGE];
    uint32_t virtual_allocated_count;
    /* The end of the first range marks where the kernel's mapped pages stop. */
    struct address_range virtual_allocated[MAX_VIRTUAL_ALLOCATED_RANGE];
    uint32_t kernel_args_range_count;
    /* The settings entries, their texts, the debug log and the microcode must lie in these ranges. */
    struct address_range kernel_args_ranges[MAX_KERNEL_ARGS_RANGE];
    uint64_t ignored_physical_memory;
    uint32_t num_cpus;
    /* Indexed by processor, like cpu_apic_id, with the boot processor at 0. start is the lowest
       address; entries beyond num_cpus are zero. */
    struct address_range cpu_kernel_stacks[MAX_BOOT_CPUS];
    uint64_t boot_volume_message;
    int32_t boot_volume_message_size;
    /* Address of the first driver_settings_entry, or 0 for an empty list. */
    uint64_t driver_settings_list;
    uint64_t frame_buffer_start;
    uint64_t frame_buffer_size;
    uint32_t frame_buffer_bytes_per_row;
    uint16_t frame_buffer_width;
    uint16_t frame_buffer_height;
    uint8_t frame_buffer_depth;
    uint8_t frame_buffer_enabled;
    /* The suffix of a reserved field is its offset in hexadecimal; these bytes are expected to be
       zero. */
    uint8_t reserved_ba2[2];
    uint64_t video_table;
    uint16_t video_table_count;
    uint8_t reserved_bae[1];
    uint64_t video_info;
    uint64_t debug_log;
    uint8_t reserved_bbf[8];
    /* Belongs to debug_log, though other bytes lie between them. It counts the bytes of the log,
       which has no closing zero. */
    uint32_t debug_log_size;
    uint32_t save_previous_syslog;
    uint8_t debug_syslog_enabled;
    uint16_t serial_ports[4];
    uint8_t reserved_bd8[8];
    uint16_t platform_flags;
    uint8_t reserved_be2[22];
    uint32_t time_conversion_factor;
    uint64_t cpu_clock_speed;
    /* Only 32 bits wide, so the top-level table has to lie below 4 GiB; page_directory_virtual
       must map to the same table. */
    uint32_t page_directory_physical;
    uint64_t page_directory_virtual;
    uint8_t reserved_c10[68];
    uint64_t virtual_end;
    uint8_t reserved_c5c[8];
    uint32_t apic_time_conversion_factor;
    uint32_t apic_physical;
    uint64_t apic;
    uint32_t ioapic_physical;
    uint32_t cpu_apic_id[MAX_BOOT_CPUS];
    uint32_t cpu_apic_version[MAX_BOOT_CPUS];
    uint32_t hpet_physical;
    uint64_t hpet;
    uint64_t acpi_root;
    uint64_t boot_splash;
    /* This field and the next exist only when args_size is KERNEL_ARGS_SIZE; in a shorter record
       they must not be read. */
    uint64_t microcode;
    uint32_t microcode_size;
} __attribute__((packed));

/* The offset catches a field that moved, the width one that changed its size, even the last one,
   which has no follower to shift. sizeof does not evaluate its operand, so the null pointer is
   never followed. */
#define PINNED(type, field, offset, width)                                                         \
    _Static_assert(offsetof(struct type, field) == (offset), #field " is not at " #offset);        \
    _Static_assert(sizeof(((struct type*)0)->field) == (width), #field " is not " #width " wide")

PINNED(address_range, start, 0, 8);
PINNED(address_range, size, 8, 8);
_Static_assert(sizeof(struct address_range) == 16, "address_range is 16 bytes");

PINNED(kernel_args, args_size, 0x000, 4);
PINNED(kernel_args, args_version, 0x004, 4);
PINNED(kernel_args, kernel_image, 0x008, 8);
PINNED(kernel_args, preloaded_images, 0x010, 8);
PINNED(kernel_args, physical_memory_count, 0x018, 4);
/* For an array the width is that of all its elements: 32 * 16 = 0x200, which puts the next field
   at 0x01c + 0x200 = 0x21c. */
PINNED(kernel_args, physical_memory, 0x01c, 32 * 16);
PINNED(kernel_args, physical_allocated_count, 0x21c, 4);
PINNED(kernel_args, physical_allocated, 0x220, 32 * 16);
PINNED(kernel_args, virtual_allocated_count, 0x420, 4);
PINNED(kernel_args, virtual_allocated, 0x424, 32 * 16);
PINNED(kernel_args, kernel_args_range_count, 0x624, 4);
PINNED(kernel_args, kernel_args_ranges, 0x628, 20 * 16);
PINNED(kernel_args, ignored_physical_memory, 0x768, 8);
PINNED(kernel_args, num_cpus, 0x770, 4);
PINNED(kernel_args, cpu_kernel_stacks, 0x774, 64 * 16);
PINNED(kernel_args, boot_volume_message, 0xb74, 8);
PINNED(kernel_args, boot_volume_message_size, 0xb7c, 4);
PINNED(kernel_args, driver_settings_list, 0xb80, 8);
PINNED(kernel_args, frame_buffer_start, 0xb88, 8);
PINNED(kernel_args, frame_buffer_size, 0xb90, 8);
PINNED(kernel_args, frame_buffer_bytes_per_row, 0xb98, 4);
PINNED(kernel_args, frame_buffer_width, 0xb9c, 2);
PINNED(kernel_args, frame_buffer_height, 0xb9e, 2);
PINNED(kernel_args, frame_buffer_depth, 0xba0, 1);
PINNED(kernel_args, frame_buffer_enabled, 0xba1, 1);
PINNED(kernel_args, reserved_ba2, 0xba2, 2);
PINNED(kernel_args, video_table, 0xba4, 8);
PINNED(kernel_args, video_table_count, 0xbac, 2);
PINNED(kernel_args, reserved_bae, 0xbae, 1);
PINNED(kernel_args, video_info, 0xbaf, 8);
PINNED(kernel_args, debug_log, 0xbb7, 8);
PINNED(kernel_args, reserved_bbf, 0xbbf, 8);
PINNED(kernel_args, debug_log_size, 0xbc7, 4);
PINNED(kernel_args, save_previous_syslog, 0xbcb, 4);
PINNED(kernel_args, debug_syslog_enabled, 0xbcf, 1);
PINNED(kernel_args, serial_ports, 0xbd0, 4 * 2);
PINNED(kernel_args, reserved_bd8, 0xbd8, 8);
PINNED(kernel_args, platform_flags, 0xbe0, 2);
PINNED(kernel_args, reserved_be2, 0xbe2, 22);
PINNED(kernel_args, time_conversion_factor, 0xbf8, 4);
PINNED(kernel_args, cpu_clock_speed, 0xbfc, 8);
PINNED(kernel_args, page_directory_physical, 0xc04, 4);
PINNED(kernel_args, page_directory_virtual, 0xc08, 8);
PINNED(kernel_args, reserved_c10, 0xc10, 68);
PINNED(kernel_args, virtual_end, 0xc54, 8);
PINNED(kernel_args, reserved_c5c, 0xc5c, 8);
PINNED(kernel_args, apic_time_conversion_factor, 0xc64, 4);
PINNED(kernel_args, apic_physical, 0xc68, 4);
PINNED(kernel_args, apic, 0xc6c, 8);
PINNED(kernel_args, ioapic_physical, 0xc74, 4);
PINNED(kernel_args, cpu_apic_id, 0xc78, 64 * 4);
PINNED(kernel_args, cpu_apic_version, 0xd78, 64 * 4);
PINNED(kernel_args, hpet_physical, 0xe78, 4);
PINNED(kernel_args, hpet, 0xe7c, 8);
PINNED(kernel_args, acpi_root, 0xe84, 8);
PINNED(kernel_args, boot_splash, 0xe8c, 8);
PINNED(kernel_args, microcode, 0xe94, 8);
/* 0xe9c + 4 = 0xea0, which is 3744, the full size. */
PINNED(kernel_args, microcode_size, 0xe9c, 4);
_Static_assert(sizeof(struct kernel_args) == KERNEL_ARGS_SIZE, "kernel_args is 3744 bytes");
_Static_assert(offsetof(struct kernel_args, microcode) == KERNEL_ARGS_SIZE_WITHOUT_MICROCODE,
               "the record without microcode ends where microcode begins");

/* A loaded ELF64 image. */
struct elf_region {
    int32_t id;
    uint64_t start;
    uint64_t size;
    /* Signed, unlike start and size, so it can be negative. */
    int64_t delta;
} __attribute__((packed));

/* Packed for the same reason as the record: the single byte elf_class puts the fields behind it on
   odd offsets. */
struct preloaded_elf64_image {
    uint64_t next;
    uint64_t name;
    uint8_t elf_class;
    struct address_range dynamic_section;
    uint64_t debug_string_table;
    uint32_t debug_symbol_count;
    uint32_t debug_string_table_size;
    uint64_t inode;
    /* Fills 0x39 to 0x3d, so that elf_header starts at 0x3e. */
    uint8_t unset_39[5];
    /* Raw bytes, as many as struct elf64_header has. At offset 0x3e they are not aligned for its
       8-byte fields. */
    uint8_t elf_header[64];
    struct elf_region text_region;
    struct elf_region data_region;
    uint64_t symbols;
    uint64_t rel;
    uint64_t rel_length;
    uint64_t rela;
    uint64_t rela_length;
    uint64_t plt_relocations;
    uint64_t plt_relocations_length;
    uint64_t plt_relocation_type;
    uint64_t debug_symbols;
} __attribute__((packed));

PINNED(elf_region, id, 0, 4);
PINNED(elf_region, start, 4, 8);
PINNED(elf_region, size, 12, 8);
PINNED(elf_region, delta, 20, 8);
_Static_assert(sizeof(struct elf_region) == 28, "elf_region is 28 bytes");

PINNED(preloaded_elf64_image, next, 0x00, 8);
PINNED(preloaded_elf64_image, name, 0x08, 8);
PINNED(preloaded_elf64_image, elf_class, 0x10, 1);
PINNED(preloaded_elf64_image, dynamic_section, 0x11, 16);
PINNED(preloaded_elf64_image, debug_string_table, 0x21, 8);
PINNED(preloaded_elf64_image, debug_symbol_count, 0x29, 4);
PINNED(preloaded_elf64_image, debug_string_table_size, 0x2d, 4);
PINNED(preloaded_elf64_image, inode, 0x31, 8);
PINNED(preloaded_elf64_image, unset_39, 0x39, 5);
PINNED(preloaded_elf64_image, elf_header, 0x3e, 64);
PINNED(preloaded_elf64_image, text_region, 0x7e, 28);
PINNED(preloaded_elf64_image, data_region, 0x9a, 28);
PINNED(preloaded_elf64_image, symbols, 0xb6, 8);
PINNED(preloaded_elf64_image, rel, 0xbe, 8);
PINNED(preloaded_elf64_image, rel_length, 0xc6, 8);
PINNED(preloaded_elf64_image, rela, 0xce, 8);
PINNED(preloaded_elf64_image, rela_length, 0xd6, 8);
PINNED(preloaded_elf64_image, plt_relocations, 0xde, 8);
PINNED(preloaded_elf64_image, plt_relocations_length, 0xe6, 8);
PINNED(preloaded_elf64_image, plt_relocation_type, 0xee, 8);
PINNED(preloaded_elf64_image, debug_symbols, 0xf6, 8);
_Static_assert(sizeof(struct preloaded_elf64_image) == 254, "preloaded_elf64_image is 254 bytes");

/* One settings text. */
struct driver_settings_entry {
    uint64_t next;
    /* At most 31 characters, as the closing zero must fit as well. */
    char name[32];
    uint64_t buffer;
    /* Leaves out the closing zero, so the buffer holds size + 1 bytes. */
    uint32_t size;
} __attribute__((packed));

PINNED(driver_settings_entry, next, 0, 8);
PINNED(driver_settings_entry, name, 8, 32);
PINNED(driver_settings_entry, buffer, 40, 8);
PINNED(driver_settings_entry, size, 48, 4);
_Static_assert(sizeof(struct driver_settings_entry) == 52, "driver_settings_entry is 52 bytes");

#endif

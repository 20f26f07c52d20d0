/* The checks of what the loader handed over, and what they share. */
#ifndef FOREIGN_CHECKS_H
#define FOREIGN_CHECKS_H

#include <stdint.h>

#include "kernel_args.h"
#include "machine.h"

/* What _start saved, lowest address first. */
struct entry_state {
    uint64_t gs, fs, es, ds, ss, cs;
    uint64_t rsp, rbp, rflags;
};

/* What another processor found when it arrived. */
struct arrival {
    struct entry_state state;
    uint64_t kernel_args;
    uint64_t cr0, cr3;
    uint32_t apic_id;
    struct descriptor_register gdtr;
    uint32_t arrived;
};

/* The image's own bounds, from the linker script. */
#define HIDDEN __attribute__((visibility("hidden")))
extern const char __text_start[] HIDDEN, __text_end[] HIDDEN;
extern const char __data_start[] HIDDEN, __data_end[] HIDDEN;
extern const char _DYNAMIC[] HIDDEN, __dynamic_end[] HIDDEN;
extern void _start(void) HIDDEN;

/* [address, address + size) lies inside one of the ranges. */
int inside_ranges(const struct address_range* ranges, uint32_t count, uint64_t address,
                  uint64_t size);
/* Inside the memory of kernel_args_ranges, and mapped. */
int in_kernel_args_memory(const struct kernel_args* args, uint64_t address, uint64_t size);
/* Every page of the virtual range is backed by physical_allocated memory. */
int physically_allocated(const struct kernel_args* args, uint64_t address, uint64_t size);
/* A mapped NUL-terminated text of at most limit bytes; its length, or -1. */
long mapped_text(uint64_t address, unsigned long limit);

void check_entry_state(const struct kernel_args* args, const struct entry_state* state,
                       uint64_t index);
void check_record(const struct kernel_args* args);
void check_frame_buffer(const struct kernel_args* args);
void check_memory_ranges(const struct kernel_args* args);
void check_page_tables(const struct kernel_args* args);
void check_kernel_image(const struct kernel_args* args);
void check_modules(const struct kernel_args* args);
void check_boot_volume_message(const struct kernel_args* args);
void check_driver_settings(const struct kernel_args* args);
void check_debug_log(const struct kernel_args* args);
void check_firmware_tables(const struct kernel_args* args);
void check_processors(const struct kernel_args* args, const struct arrival* arrivals);

#endif

/* The kernel: the boot processor checks what it was handed and gives the
 * verdict; every other processor notes how it arrived and stops. */
#include "checks.h"
#include "paging.h"
#include "report.h"

/* Waited for after the boot processor's own checks. */
#define ARRIVAL_WAIT_SECONDS 2

/* The slot number is the processor's index. Slot 0 is not filled by note_arrival, because the boot
   processor does not call it. */
static struct arrival sArrivals[MAX_BOOT_CPUS];

struct idt_gate {
    uint16_t offset_low;
    uint16_t selector;
    uint8_t ist;
    uint8_t type;
    uint16_t offset_middle;
    uint32_t offset_high;
    uint32_t reserved;
} __attribute__((packed));
_Static_assert(sizeof(struct idt_gate) == 16, "an interrupt gate is 16 bytes");

/* Static, since the processor reads the gates at each exception for as long as the kernel runs.
   Every processor that enters writes the same values here. */
static struct idt_gate sIdt[32] __attribute__((aligned(16)));
extern const char exception_stubs[] HIDDEN;

/* Any exception is a failed boot, reported instead of a silent reset. */
void exception_taken(uint64_t vector, uint64_t error, uint64_t where) HIDDEN;
void exception_taken(uint64_t vector, uint64_t error, uint64_t where)
{
    print("foreign kernel: exception %u, error %x at %x (cr2 %x)\n", vector, error, where,
          read_cr2());
    finish(0);
}

static void install_exception_handlers(void)
{
    uint64_t base = (uint64_t)exception_stubs;
    for (int vector = 0; vector < 32; vector++) {
        /* The stubs are expected 16 bytes apart, so vector 14 enters at base + 224. */
        uint64_t handler = base + 16 * (uint64_t)vector;
        /* The gate holds the address in three pieces: 0xffffffff80001230 becomes 0x1230, 0x8000
           and 0xffffffff. */
        sIdt[vector] =
            (struct idt_gate){(uint16_t)handler,         0x08, 0, 0x8e, (uint16_t)(handler >> 16),
                              (uint32_t)(handler >> 32), 0};
    }
    /* The limit is the offset of the last valid byte, 32 * 16 - 1 = 511. */
    struct descriptor_register idtr = {sizeof(sIdt) - 1, (uint64_t)sIdt};
    load_idtr(&idtr);
}

/* Does not return, which is what keeps the other processors out of the checks in kernel_entry. */
static void note_arrival(uint64_t kernelArgs, uint64_t index, const struct entry_state* state)
{
    /* Without a slot the processor stops unrecorded instead of writing past the array. */
    if (index >= MAX_BOOT_CPUS)
        halt_forever();
    struct arrival* arrival = &sArrivals[index];
    arrival->state = *state;
    arrival->kernel_args = kernelArgs;
    arrival->cr0 = read_cr0();
    arrival->cr3 = read_cr3();
    arrival->apic_id = current_apic_id();
    arrival->gdtr = read_gdtr();
    /* Stored last and with release order: whoever reads 1 with acquire order also sees the fields
       written above. */
    __atomic_store_n(&arrival->arrived, 1, __ATOMIC_RELEASE);
    halt_forever();
}

static void wait_for_arrivals(const struct kernel_args* args)
{
    uint32_t expected = args->num_cpus <= MAX_BOOT_CPUS ? args->num_cpus : MAX_BOOT_CPUS;
    /* A clock speed of 0 would put the deadline at the present moment, so 1 GHz is assumed and the
       wait becomes 2,000,000,000 ticks. */
    uint64_t rate = args->cpu_clock_speed != 0 ? args->cpu_clock_speed : 1000000000;
    uint64_t deadline = read_tsc() + ARRIVAL_WAIT_SECONDS * rate;
    for (;;) {
        /* Counts the boot processor, which has no record. With one processor expected, the first
           pass already returns. */
        uint32_t arrived = 1;
        for (uint32_t i = 1; i < expected; i++)
            arrived += __atomic_load_n(&sArrivals[i].arrived, __ATOMIC_ACQUIRE);
        /* Late processors are no failure here: the caller hands the records to check_processors
           either way. */
        if (arrived == expected || read_tsc() > deadline)
            return;
        pause();
    }
}

/* The checks in order: the page tables before the lists and records read
 * through them. A table of pointers, so that the loader's relocations are
 * used. */
static void (*const kChecks[])(const struct kernel_args*) = {
    check_record,          check_page_tables,         check_memory_ranges,   check_kernel_image,
    check_modules,         check_boot_volume_message, check_driver_settings, check_debug_log,
    check_firmware_tables, check_frame_buffer,
};

void kernel_entry(uint64_t kernelArgs, uint64_t index, const struct entry_state* state) HIDDEN;
void kernel_entry(uint64_t kernelArgs, uint64_t index, const struct entry_state* state)
{
    /* Comes first, so that a fault in anything below is printed. */
    install_exception_handlers();
    if (index != 0)
        note_arrival(kernelArgs, index, state);

    print("foreign kernel: entered at %x with kernel_args %x\n", (uint64_t)_start, kernelArgs);
    check_begin("kernel_args pointer");
    /* The record is read only after its pages were found mapped; a bad pointer ends as a failed
       check. */
    int readable =
        expect(mapped(kernelArgs, sizeof(struct kernel_args)), "%x is not mapped for %u bytes",
               kernelArgs, (uint64_t)sizeof(struct kernel_args));
    check_end("");
    if (!readable)
        finish(0);
    const struct kernel_args* args = (const struct kernel_args*)kernelArgs;

    check_entry_state(args, state, index);
    for (unsigned i = 0; i < sizeof(kChecks) / sizeof(kChecks[0]); i++)
        kChecks[i](args);
    /* The others had the whole time of the checks above to arrive, and get the extra wait only if
       some are still missing. */
    wait_for_arrivals(args);
    check_processors(args, sArrivals);
    finish(checks_failed() == 0);
}

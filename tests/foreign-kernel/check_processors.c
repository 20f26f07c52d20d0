/* Every processor reached the kernel with its index, its own stack, the
 * kernel's page tables, the loader's GDT and the boot processor's CR0. */
#include "checks.h"
#include "report.h"

void check_processors(const struct kernel_args* args, const struct arrival* arrivals)
{
    check_begin("processors");
    uint32_t cpus = args->num_cpus <= MAX_BOOT_CPUS ? args->num_cpus : MAX_BOOT_CPUS;
    struct descriptor_register gdtr = read_gdtr();
    unsigned arrived = 1;
    expect(current_apic_id() == args->cpu_apic_id[0], "the boot processor's APIC id %u, not %u",
           (uint64_t)current_apic_id(), (uint64_t)args->cpu_apic_id[0]);
    for (uint32_t i = 1; i < cpus; i++) {
        const struct arrival* arrival = &arrivals[i];
        if (!expect(__atomic_load_n(&arrival->arrived, __ATOMIC_ACQUIRE), "processor %u missing",
                    (uint64_t)i))
            continue;
        arrived++;
        const struct entry_state* state = &arrival->state;
        const struct address_range* stack = &args->cpu_kernel_stacks[i];
        expect(arrival->kernel_args == (uint64_t)args, "processor %u: kernel_args %x", (uint64_t)i,
               arrival->kernel_args);
        expect(state->rsp == stack->start + stack->size - 8,
               "processor %u: stack pointer %x, its stack %x size %x", (uint64_t)i, state->rsp,
               stack->start, stack->size);
        expect(state->rbp == 0 && state->rflags == 0x2, "processor %u: frame %x, flags %x",
               (uint64_t)i, state->rbp, state->rflags);
        expect(state->cs == 0x08 && state->ss == 0x10 && state->ds == 0 && state->es == 0 &&
                   state->fs == 0 && state->gs == 0,
               "processor %u: selectors cs %x ss %x ds %x", (uint64_t)i, state->cs, state->ss,
               state->ds);
        expect(arrival->cr3 == args->page_directory_physical, "processor %u: CR3 %x", (uint64_t)i,
               arrival->cr3);
        expect(arrival->cr0 == read_cr0(), "processor %u: CR0 %x, the boot processor's %x",
               (uint64_t)i, arrival->cr0, read_cr0());
        expect(arrival->gdtr.base == gdtr.base && arrival->gdtr.limit == gdtr.limit,
               "processor %u: GDT %x limit %x", (uint64_t)i, arrival->gdtr.base,
               (uint64_t)arrival->gdtr.limit);
        expect(arrival->apic_id == args->cpu_apic_id[i], "processor %u: APIC id %u, not %u",
               (uint64_t)i, (uint64_t)arrival->apic_id, (uint64_t)args->cpu_apic_id[i]);
    }
    for (uint32_t i = cpus; i < MAX_BOOT_CPUS; i++) {
        const struct address_range* stack = &args->cpu_kernel_stacks[i];
        expect(stack->start == 0 && stack->size == 0, "stack %u beyond %u processors: %x size %x",
               (uint64_t)i, (uint64_t)cpus, stack->start, stack->size);
    }
    check_end("%u processor(s) arrived, each on its own stack", (uint64_t)arrived);
}

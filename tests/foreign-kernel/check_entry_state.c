/* The state the boot processor enters the kernel in: the arguments, the
 * stack, the flags, the selectors of the loader's GDT and the control
 * registers. */
#include "checks.h"
#include "paging.h"
#include "report.h"

#define GDT_LIMIT 0x2f
#define KERNEL_CODE_SELECTOR 0x08
#define KERNEL_DATA_SELECTOR 0x10
#define ENTRY_FLAGS 0x2
#define FINAL_CR0 0x80010021ULL
/* Reads as 1 whatever is written, on every x86-64 processor. */
#define CR0_EXTENSION_TYPE 0x10ULL
/* Set by the processor when a selector of the descriptor is loaded. */
#define DESCRIPTOR_ACCESSED (1ULL << 40)

static const uint64_t kGdt[6] = {0, 0x00af98000000ffffULL, 0x008f92000000ffffULL,
                                 0, 0x008ff2000000ffffULL, 0x00aff8000000ffffULL};

void check_entry_state(const struct kernel_args* args, const struct entry_state* state,
                       uint64_t index)
{
    check_begin("entry state");
    const struct address_range* stack = &args->cpu_kernel_stacks[0];
    expect(index == 0, "the boot processor got index %u", index);
    expect(state->rsp == stack->start + stack->size - 8,
           "stack pointer %x, not below the return address at the top of %x size %x", state->rsp,
           stack->start, stack->size);
    expect(state->rbp == 0, "frame pointer %x", state->rbp);
    expect(state->rflags == ENTRY_FLAGS, "flags %x", state->rflags);
    expect(state->cs == KERNEL_CODE_SELECTOR && state->ss == KERNEL_DATA_SELECTOR,
           "code selector %x, stack selector %x", state->cs, state->ss);
    expect(state->ds == 0 && state->es == 0 && state->fs == 0 && state->gs == 0,
           "data selectors %x %x %x %x", state->ds, state->es, state->fs, state->gs);
    expect((read_cr0() & ~CR0_EXTENSION_TYPE) == FINAL_CR0, "CR0 %x", read_cr0());
    expect(read_cr3() == args->page_directory_physical, "CR3 %x", read_cr3());

    /* The loader's GDT, reached through the physical window. */
    struct descriptor_register gdtr = read_gdtr();
    uint64_t physical = 0;
    expect(gdtr.limit == GDT_LIMIT, "GDT limit %x", (uint64_t)gdtr.limit);
    if (expect(gdtr.base >= PHYSICAL_WINDOW && translate(gdtr.base, &physical) &&
                   physical == gdtr.base - PHYSICAL_WINDOW && mapped(gdtr.base, sizeof(kGdt)),
               "GDT at %x is not in the physical window", gdtr.base)) {
        const uint64_t* gdt = (const uint64_t*)gdtr.base;
        for (int i = 0; i < 6; i++) {
            expect((gdt[i] & ~DESCRIPTOR_ACCESSED) == kGdt[i], "descriptor %x is %x, not %x",
                   (uint64_t)i * 8, gdt[i], kGdt[i]);
        }
    }
    check_end("stack top %x, flags 0x2, selectors 0x8/0x10, CR0 %x, GDT at %x",
              stack->start + stack->size, read_cr0(), gdtr.base);
}

// Starting the other processors once the firmware is left: each runs the
// real-mode trampoline at 0x9000 with its argument block at 0x8000, one at a
// time, through INIT and STARTUP messages of the local APIC.
#include <string.h>

#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "platform/efi/arch/x86_64/apic.h"
#include "platform/efi/arch/x86_64/cpu.h"
#include "platform/efi/arch/x86_64/processor.h"
#include "platform/efi/mmu.h"
#include "platform/efi/smp.h"
#include "platform/efi/timer.h"

namespace
{

const uint32 kInitAssert = 0xc500;
const uint32 kInitDeassert = 0x8500;
const uint32 kStartupKeep = 0xfff0f800;
// STARTUP with vector 9: start at 0x9000.
const uint32 kStartupVector9 = 0x609;
const uint64 kTemporaryGdt[3] = {0, 0x00cf9a000000ffffULL, 0x00cf92000000ffffULL};
// What the trampoline loads: the boot processor's CR0, and in CR4 PAE,
// global pages, and SSE with its exceptions.
const uint32 kControlRegisters[2] = {(uint32)kKernelCR0, 0x6a0};
// A processor reaches 64-bit code within a millisecond of its STARTUP; one
// that a table lists but that never answers would be waited for forever.
const bigtime_t kStartTimeout = 500000;
// Now and then a processor misses its STARTUPs and never starts from them
// (emulated ones on a busy host do): the whole sequence is sent again before
// the processor is given up.
const int kStartAttempts = 3;

void wait_for_delivery()
{
    while ((apic_read(APIC_INTR_COMMAND_1) & APIC_DELIVERY_STATUS) != 0)
        ;
}

void send_interrupt_command(uint32 apicId, uint32 low)
{
    apic_write(APIC_INTR_COMMAND_2, apicId << 24);
    apic_write(APIC_INTR_COMMAND_1, low);
    wait_for_delivery();
}

void build_arguments(smp_trampoline_args* args, uint32 cpu, uint64 pageTable, uint64 entry,
                     uint64 kernelArgs)
{
    memset(args, 0, sizeof(*args));
    args->trampoline = SMP_TRAMPOLINE_CODE_ADDRESS;
    args->gdt = SMP_TRAMPOLINE_ARGS_ADDRESS + offsetof(smp_trampoline_args, gdt_limit);
    args->page_dir = (uint32)pageTable;
    args->kernel_gdt = (uint32)(addr_t)&gLongGDTR;
    args->kernel_entry = entry;
    args->kernel_args = kernelArgs;
    args->current_cpu = cpu;
    args->stack_top =
        gKernelArgs.cpu_kernel_stacks[cpu].start + gKernelArgs.cpu_kernel_stacks[cpu].size;
    args->sentinel = 1;
    args->gdt_limit = sizeof(kTemporaryGdt) - 1;
    args->gdt_base = SMP_TRAMPOLINE_ARGS_ADDRESS + offsetof(smp_trampoline_args, gdt_entries);
    memcpy(args->gdt_entries, kTemporaryGdt, sizeof(kTemporaryGdt));
}

// INIT, then with an integrated APIC two STARTUPs at the trampoline.
void start_processor(uint32 apicId, bool integrated)
{
    if (integrated)
        apic_write(APIC_ERROR_STATUS, 0);

    send_interrupt_command(apicId, kInitAssert);
    send_interrupt_command(apicId, kInitDeassert);
    spin(10000);

    if (integrated) {
        for (int j = 0; j < 2; j++) {
            apic_write(APIC_ERROR_STATUS, 0);
            apic_write(APIC_INTR_COMMAND_2, apicId << 24);
            apic_write(APIC_INTR_COMMAND_1,
                       (apic_read(APIC_INTR_COMMAND_1) & kStartupKeep) | kStartupVector9);
            spin(200);
            wait_for_delivery();
        }
    }
}

bool wait_for_start(volatile smp_trampoline_args* args)
{
    bigtime_t start = system_time();
    while (args->sentinel != 0) {
        if (system_time() - start >= kStartTimeout)
            return false;
        spin(1000);
    }
    return true;
}

// The kernel reads the processor arrays up to num_cpus; the slots of the
// ones left out read as if the table had never listed them. Their stacks
// stay allocated: the memory ranges are final by now.
void leave_out_processors(uint32 first)
{
    for (uint32 i = first; i < gKernelArgs.num_cpus; i++) {
        gKernelArgs.cpu_kernel_stacks[i] = {0, 0};
        gKernelArgs.cpu_apic_id[i] = 0;
        gKernelArgs.cpu_apic_version[i] = 0;
    }
    gKernelArgs.num_cpus = first;
}

} // namespace

void arch_smp_boot_other_cpus(uint64 pageTable, uint64 entry, uint64 kernelArgs)
{
    // The start-up pages were taken from the firmware only for other
    // processors; without any, they are not the loader's to write.
    if (gKernelArgs.num_cpus <= 1)
        return;

    size_t codeSize = smp_trampoline_end - smp_trampoline;
    uint8* code = (uint8*)arch_identity_address(SMP_TRAMPOLINE_CODE_ADDRESS, codeSize);
    memcpy(code, smp_trampoline, codeSize);
    uint32 argsAddress = SMP_TRAMPOLINE_ARGS_ADDRESS;
    memcpy(code + (smp_trampoline_args_slot - smp_trampoline), &argsAddress, sizeof(argsAddress));
    memcpy(code + (smp_trampoline_control_registers - smp_trampoline), kControlRegisters,
           sizeof(kControlRegisters));

    smp_trampoline_args* args = (smp_trampoline_args*)arch_identity_address(
        SMP_TRAMPOLINE_ARGS_ADDRESS, sizeof(smp_trampoline_args));

    for (uint32 i = 1; i < gKernelArgs.num_cpus; i++) {
        build_arguments(args, i, pageTable, entry, kernelArgs);
        uint32 apicId = gKernelArgs.cpu_apic_id[i];
        bool integrated = (gKernelArgs.cpu_apic_version[i] & 0xf0) != 0;
        bool started = false;
        for (int attempt = 1; attempt <= kStartAttempts && !started; attempt++) {
            if (attempt > 1)
                dprintf("smp: processor %u (APIC id %u) did not start, sending INIT and "
                        "STARTUP again\n",
                        i, apicId);
            // Armed again for every round: one that started just after the
            // last round's wait gave up is reset by this round's INIT and
            // must clear the sentinel anew before the block is reused.
            ((volatile smp_trampoline_args*)args)->sentinel = 1;
            start_processor(apicId, integrated);
            started = wait_for_start(args);
        }

        if (!started) {
            // INIT puts a late one back to waiting, so that it never runs
            // from an argument block that is not its own. The kernel gets
            // the processors that did start, in their order.
            send_interrupt_command(apicId, kInitAssert);
            send_interrupt_command(apicId, kInitDeassert);
            dprintf("smp: processor %u (APIC id %u) did not start, booting with %u\n", i, apicId,
                    i);
            leave_out_processors(i);
            return;
        }
    }
}

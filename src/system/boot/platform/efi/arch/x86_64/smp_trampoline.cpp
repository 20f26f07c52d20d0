// The code a started processor runs from physical 0x9000: real mode, then
// protected mode on a temporary GDT, then long mode on the kernel's page
// tables, then entry(kernelArgs, index) on its own stack. It reads everything
// from the argument block whose address the loader patches into
// smp_trampoline_args_slot (layout in smp.h), and the values of CR0 and CR4
// from smp_trampoline_control_registers, which the loader patches too: INIT
// leaves caches off in CR0, so both are loaded whole rather than changed.
// The block and the code sit below 64 KiB, so real mode reaches them with
// data segment 0.
//
// It is data to the loader, which copies it; the host build carries the same
// bytes for the simulated machine to check.
#include "platform/efi/arch/x86_64/cpu.h"

asm(R"(
    .section .rodata.smp_trampoline, "a"
    .globl smp_trampoline
    .globl smp_trampoline_end
    .globl smp_trampoline_args_slot
    .globl smp_trampoline_control_registers
    .globl smp_trampoline_load_cr0
    .hidden smp_trampoline
    .hidden smp_trampoline_end
    .hidden smp_trampoline_args_slot
    .hidden smp_trampoline_control_registers
    .hidden smp_trampoline_load_cr0
    .p2align 4

    .code16
smp_trampoline:
    cli
    xorw %ax, %ax
    movw %ax, %ds
    movl %cs:(smp_trampoline_args_slot - smp_trampoline), %esi
    // The temporary GDT, then protected mode.
    movl 0x04(%esi), %ebx
    lgdtl (%ebx)
    movl %cr0, %eax
    orl $1, %eax
    movl %eax, %cr0
    // The code address from the block places the far jump.
    movl 0x00(%esi), %edi
    leal (.Lprotected - smp_trampoline)(%edi), %eax
    movl %eax, (.Lprotected_jump - smp_trampoline)(%edi)
    ljmpl *(.Lprotected_jump - smp_trampoline)(%edi)

    .code32
.Lprotected:
    movw $0x10, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    // PAE among the rest of CR4, the kernel's page tables, long mode, paging.
    movl (.Lcontrol_registers + 4 - smp_trampoline)(%edi), %eax
    movl %eax, %cr4
    movl 0x08(%esi), %eax
    movl %eax, %cr3
    movl $0xc0000080, %ecx
    rdmsr
    orl $0x100, %eax
    wrmsr
    movl %cr0, %eax
    orl $0x80000000, %eax
    movl %eax, %cr0
    // The loader's GDT: its base is cut to 32 bits here, which is the
    // physical address under the identity map; 64-bit mode loads it whole.
    movl 0x0c(%esi), %eax
    lgdtl (%eax)
    leal (.Llong - smp_trampoline)(%edi), %eax
    movl %eax, (.Llong_jump - smp_trampoline)(%edi)
    ljmpl *(.Llong_jump - smp_trampoline)(%edi)

    .code64
.Llong:
    movl %esi, %esi
    movl 0x0c(%rsi), %eax
    lgdtq (%rax)
    movw $0x10, %ax
    movw %ax, %ss
    xorl %eax, %eax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    // The kernel's CR0, then the FPU.
smp_trampoline_load_cr0:
    movl .Lcontrol_registers(%rip), %eax
    movq %rax, %cr0
    fninit
    movq 0x10(%rsi), %rax
    movq 0x18(%rsi), %rdi
    movq 0x20(%rsi), %rcx
    movq 0x28(%rsi), %rdx
    movq $0, 0x30(%rsi)
    // The block may be rebuilt for the next processor from here on.
    movq %rdx, %rsp
    movq %rcx, %rsi
    xorl %ebp, %ebp
    pushq $0
    popfq
    callq *%rax
1:
    cli
    hlt
    jmp 1b

    .p2align 2
.Lprotected_jump:
    .long 0
    .word 0x08
.Llong_jump:
    .long 0
    .word 0x08
smp_trampoline_args_slot:
    .long 0
smp_trampoline_control_registers:
.Lcontrol_registers:
    .long 0
    .long 0
smp_trampoline_end:
    .text
)");

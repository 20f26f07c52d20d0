// A firmware image for QEMU's -bios that enters the test kernel on every
// processor the way the loader's hand-off does (its page tables, on the
// processor's own stack, called with the kernel_args address and the
// processor's index, flags 0x2), from a hand-off prepared in memory
// beforehand. The boot block at 0x7000 holds the page table root, the entry,
// the kernel_args address, the processor count and, from 0x7020, each
// processor's stack top. The code runs at 0x8000, where the boot processor
// copies it and the others start (STARTUP vector 8); a processor's index is
// its APIC id.
    .set BOOT_BLOCK, 0x7000
    .set STACK_TOPS, 0x7020
    .set APIC_ICR_LOW, 0xfee00300
    .set APIC_ICR_HIGH, 0xfee00310
    // All processors but this one: INIT, then STARTUP at 0x8000.
    .set ICR_INIT_OTHERS, 0x000c4500
    .set ICR_STARTUP_OTHERS, 0x000c4608

    .section .reset, "ax"
    .code16
reset:
    ljmp $0xf000, $(copy - 0xf0000)
    .org 0x10

    .section .rom, "ax"
    .code16
copy:
    cli
    cld
    mov $0xf000, %ax
    mov %ax, %ds
    mov $0x0800, %ax
    mov %ax, %es
    xor %si, %si
    xor %di, %di
    mov $__tramp_size, %cx
    rep movsb
    ljmp $0x0800, $0

    .section .tramp, "ax"
    .code16
start16:
    cli
    cs lgdtl (gdt_descriptor - start16)
    mov %cr0, %eax
    or $1, %eax
    mov %eax, %cr0
    ljmpl $0x08, $start32

    .code32
start32:
    mov $0x10, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    mov %cr4, %eax
    or $0x6a0, %eax             // PAE, global pages, OSFXSR, OSXMMEXCPT
    mov %eax, %cr4
    mov BOOT_BLOCK, %eax
    mov %eax, %cr3
    mov $0xc0000080, %ecx
    rdmsr
    or $0x100, %eax             // long mode
    wrmsr
    // As the loader leaves it: paging, write protect, numeric errors,
    // protected mode; caches on, no emulation, no task switched.
    mov $0x80010021, %eax
    mov %eax, %cr0
    ljmpl $0x18, $start64

    .code64
start64:
    mov $0x10, %ax
    mov %ax, %ss
    xor %eax, %eax
    mov %ax, %ds
    mov %ax, %es
    fninit
    mov $1, %eax
    cpuid
    shr $24, %ebx               // the APIC id is the index
    mov STACK_TOPS(, %rbx, 8), %rsp
    test %ebx, %ebx
    jnz enter
    cmpq $1, BOOT_BLOCK + 24
    jbe enter
    // Through a register: a 32-bit absolute address would be sign-extended.
    mov $APIC_ICR_HIGH, %edi
    movl $0, (%rdi)
    mov $APIC_ICR_LOW, %edi
    movl $ICR_INIT_OTHERS, (%rdi)
    call wait
    movl $ICR_STARTUP_OTHERS, (%rdi)
    call wait
    movl $ICR_STARTUP_OTHERS, (%rdi)
enter:
    mov BOOT_BLOCK + 16, %rdi
    mov %rbx, %rsi
    xor %ebp, %ebp
    push $2
    popf
    call *BOOT_BLOCK + 8
1:  hlt
    jmp 1b

wait:
    mov $0x100000, %ecx
2:  pause
    loop 2b
    ret

    .p2align 3
gdt:
    .quad 0
    .quad 0x00cf9a000000ffff    // 0x08: 32-bit code
    .quad 0x00cf92000000ffff    // 0x10: data
    .quad 0x00af9a000000ffff    // 0x18: 64-bit code
gdt_descriptor:
    .word gdt_descriptor - gdt - 1
    .long gdt

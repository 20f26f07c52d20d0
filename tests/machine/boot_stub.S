// A firmware image for QEMU's -bios that enters the test kernel the way the
// loader's hand-off does (its page tables, on its stack, called with the
// kernel_args address and processor index 0, flags 0x2), from a hand-off
// prepared in memory beforehand: the boot block at 0x7000 holds the page
// table root, the entry, the stack top and the kernel_args address.
    .set BOOT_BLOCK, 0x7000
    .text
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
    mov %cr0, %eax
    and $0xfffffff3, %eax       // no emulation, no task switched
    or $0x80010002, %eax        // paging, write protect, monitor coprocessor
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
    mov BOOT_BLOCK + 8, %rax    // entry
    mov BOOT_BLOCK + 16, %rsp   // stack top
    mov BOOT_BLOCK + 24, %rdi   // kernel_args
    xor %esi, %esi
    xor %ebp, %ebp
    push $2
    popf
    call *%rax
1:  hlt
    jmp 1b

    .p2align 3
gdt:
    .quad 0
    .quad 0x00cf9a000000ffff    // 0x08: 32-bit code
    .quad 0x00cf92000000ffff    // 0x10: data
    .quad 0x00af9a000000ffff    // 0x18: 64-bit code
gdt_descriptor:
    .word gdt_descriptor - gdt - 1
    .long gdt

    .org 0xfff0
    .code16
reset:
    ljmpw $0xf000, $0x0000
    .org 0x10000

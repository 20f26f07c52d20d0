// The image's entry point. The firmware calls it with its own convention
// (image handle in rcx, system table in rdx); the relocation routine and
// efi_main use that convention too, so the arguments stay where they are.

    .text
    .globl _start
    .hidden _start
    .type _start, @function
_start:
    // 32 bytes of shadow space for the callee and 8 to align the stack to 16.
    subq $40, %rsp
    // Keep the arguments in the home slots the caller reserved above the
    // return address.
    movq %rcx, 48(%rsp)
    movq %rdx, 56(%rsp)

    leaq ImageBase(%rip), %rcx
    leaq _DYNAMIC(%rip), %rdx
    call efi_relocate

    // Whatever the relocation reported, the loader starts.
    movq 48(%rsp), %rcx
    movq 56(%rsp), %rdx
    addq $40, %rsp
    jmp efi_main
    .size _start, . - _start

    .section .note.GNU-stack, "", @progbits

// Places that make the linker emit one dynamic relocation of every type the
// loader handles; the kernel's checks read them back after relocation.
// probe_function and probe_object are exported and so preemptible: the
// linker keeps symbol relocations against them.

    .text
    .globl probe_function
    .type probe_function, @function
probe_function:
    mov $0x2a, %eax
    ret
    .size probe_function, . - probe_function

    // R_X86_64_JUMP_SLOT (through the PLT) and R_X86_64_GLOB_DAT (the GOT);
    // never called, it is there for its references.
    .globl probe_call
    .hidden probe_call
    .type probe_call, @function
probe_call:
    call probe_function@PLT
    movq probe_object@GOTPCREL(%rip), %rcx
    add (%rcx), %rax
    ret
    .size probe_call, . - probe_call

    .data
    .globl probe_object
    .type probe_object, @object
    .p2align 3
probe_object:
    .quad 0x1000
    .size probe_object, 8
probe_local:
    .quad 0
    // R_X86_64_RELATIVE
probe_relative:
    .quad probe_local
    // R_X86_64_64 with an addend
probe_absolute:
    .quad probe_object + 16
    // R_X86_64_PC32 against a symbol in another section
probe_pc32:
    .long probe_function - . + 4

    // R_X86_64_NONE: no linker emits one on request, so the entry is written
    // here (all zero) and the linker script puts it at the head of .rela.dyn.
    .section .rela.none_probe, "a"
    .quad 0, 0, 0

    .section .note.GNU-stack, "", @progbits

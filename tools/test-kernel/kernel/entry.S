// The kernel's entry and its exception stubs.
//
// Every processor enters at _start as the loader calls it (System V): the
// kernel_args address in %rdi, the processor index in %rsi, on the
// processor's own kernel stack, interrupts off.

    .section .text.entry, "ax"
    .globl _start
    .type _start, @function
_start:
    mov %rsp, %rdx              // the stack pointer as the loader left it
    and $-16, %rsp
    xor %ebp, %ebp
    call kernel_main
1:  cli
    hlt
    jmp 1b
    .size _start, . - _start

// One stub per processor exception; those without an error code push a 0 so
// that every frame looks the same: vector, error code, then the processor's
// frame (rip, cs, rflags, rsp, ss).
.macro exception_stub vector, has_error
    .p2align 4
exception_stub_\vector:
    .if \has_error == 0
    push $0
    .endif
    push $\vector
    jmp exception_common
.endm

    .text
exception_common:
    mov %rsp, %rdi
    and $-16, %rsp
    call exception_handler
2:  cli
    hlt
    jmp 2b

exception_stub 0, 0
exception_stub 1, 0
exception_stub 2, 0
exception_stub 3, 0
exception_stub 4, 0
exception_stub 5, 0
exception_stub 6, 0
exception_stub 7, 0
exception_stub 8, 1
exception_stub 9, 0
exception_stub 10, 1
exception_stub 11, 1
exception_stub 12, 1
exception_stub 13, 1
exception_stub 14, 1
exception_stub 15, 0
exception_stub 16, 0
exception_stub 17, 1
exception_stub 18, 0
exception_stub 19, 0
exception_stub 20, 0
exception_stub 21, 1
exception_stub 22, 0
exception_stub 23, 0
exception_stub 24, 0
exception_stub 25, 0
exception_stub 26, 0
exception_stub 27, 0
exception_stub 28, 0
exception_stub 29, 1
exception_stub 30, 1
exception_stub 31, 0

    .section .data.rel.ro, "aw"
    .globl exception_stubs
    .hidden exception_stubs
    .p2align 3
exception_stubs:
    .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .quad exception_stub_\vector
    .endr

    .section .note.GNU-stack, "", @progbits

/* The kernel's entry, for the boot processor and for every other one: the
 * state the loader left is saved before anything changes it, and handed to
 * kernel_entry(kernel_args, cpu index, state). */
    .text
    .globl _start
    .type _start, @function
_start:
    pushfq
    pushq %rbp
    leaq 16(%rsp), %rax         /* the stack pointer at entry */
    pushq %rax
    xorl %eax, %eax
    movw %cs, %ax
    pushq %rax
    movw %ss, %ax
    pushq %rax
    movw %ds, %ax
    pushq %rax
    movw %es, %ax
    pushq %rax
    movw %fs, %ax
    pushq %rax
    movw %gs, %ax
    pushq %rax
    movq %rsp, %rdx             /* struct entry_state, gs first */
    andq $-16, %rsp
    xorl %ebp, %ebp
    call kernel_entry
1:  cli
    hlt
    jmp 1b
    .size _start, . - _start

/* One stub of 16 bytes per exception vector; those without an error code
 * push 0 in its place. */
    .macro exception_stub vector
    .balign 16
    .if (\vector == 8) || (\vector >= 10 && \vector <= 14) || (\vector == 17) || (\vector == 21) || (\vector == 29) || (\vector == 30)
    .else
    pushq $0
    .endif
    pushq $\vector
    jmp exception_common
    .endm

    .balign 16
    .globl exception_stubs
    .hidden exception_stubs
exception_stubs:
    .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    exception_stub \vector
    .endr

exception_common:
    movq (%rsp), %rdi           /* vector */
    movq 8(%rsp), %rsi          /* error code */
    movq 16(%rsp), %rdx         /* where it happened */
    andq $-16, %rsp
    call exception_taken
2:  cli
    hlt
    jmp 2b

    .section .note.GNU-stack, "", @progbits

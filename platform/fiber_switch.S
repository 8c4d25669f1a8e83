// The fiber context switch (x86-64, System V).
//
// zandoro_fiber_switch(void** saveSp, void* loadSp)
//   Pushes the callee-saved registers and the floating-point control state
//   (MXCSR, x87 control word) on the current stack, stores the stack pointer
//   in *saveSp, takes loadSp as the new stack pointer and pops the same
//   layout from it. The layout, from the stack pointer up:
//     +0 MXCSR (4 bytes), +4 x87 control word (2 bytes, 2 unused)
//     +8 r15, +16 r14, +24 r13, +32 r12, +40 rbx, +48 rbp, +56 return address
//
// zandoro_fiber_start
//   The first return address of a new fiber. Its r12 holds the fiber, which
//   it passes to zandoro_fiber_run; that never returns.

        .text

        .globl  zandoro_fiber_switch
        .type   zandoro_fiber_switch, @function
        .p2align 4
zandoro_fiber_switch:
        .cfi_startproc
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        movq    %rsp, (%rdi)

        movq    %rsi, %rsp
        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        popq    %r15
        .cfi_adjust_cfa_offset -8
        popq    %r14
        .cfi_adjust_cfa_offset -8
        popq    %r13
        .cfi_adjust_cfa_offset -8
        popq    %r12
        .cfi_adjust_cfa_offset -8
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   zandoro_fiber_switch, .-zandoro_fiber_switch

        .globl  zandoro_fiber_start
        .type   zandoro_fiber_start, @function
        .p2align 4
zandoro_fiber_start:
        .cfi_startproc
        // The bottom of a fiber's call stack: unwinders stop here.
        .cfi_undefined rip
        xorl    %ebp, %ebp
        andq    $-16, %rsp
        movq    %r12, %rdi
        call    zandoro_fiber_run
        ud2
        .cfi_endproc
        .size   zandoro_fiber_start, .-zandoro_fiber_start

        .section .note.GNU-stack,"",@progbits

// The routine that code interrupted by a fault is made to call. The fault
// may come at any stack alignment, so the frame is set up by hand and the
// stack aligned before the raise; the call frame information lets the
// unwinder pass through to the faulting routine.
        .text
        .globl  SystemExceptionTrampoline
        .type   SystemExceptionTrampoline, @function
        .p2align 4
SystemExceptionTrampoline:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        andq    $-16, %rsp
        call    RaiseSystemException@PLT
        ud2
        .cfi_endproc
        .size   SystemExceptionTrampoline, .-SystemExceptionTrampoline

        .section .note.GNU-stack,"",@progbits

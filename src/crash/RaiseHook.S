// HookedRaiseException: stands in the import slots of __cxa_throw. It keeps
// a frame of its own only while it announces the raise, so that the frame
// walk finds the raise address as that frame's return address; then it
// drops the frame and jumps to the real routine with the arguments as they
// came, so that the unwinder never has to pass through it.
//
// After the announcement it asks RaiseDestroyProc for the destructor to raise
// with, so that a trace kept with the object goes when the object goes.
//
// void HookedRaiseException(void* thrown, std::type_info* type, void (*destroy)(void*))
        .text
        .globl  HookedRaiseException
        .type   HookedRaiseException, @function
        .p2align 4
HookedRaiseException:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        movq    RaiseNotifyProc@GOTPCREL(%rip), %rax
        movq    (%rax), %rax
        testq   %rax, %rax
        jz      1f
        // Keep the three arguments; four pushes keep the stack aligned.
        pushq   %rdi
        pushq   %rsi
        pushq   %rdx
        pushq   %rdx
        // RaiseNotifyProc(thrown, return address, false); it may raise
        // itself, and the call frame information above lets that pass.
        movq    8(%rbp), %rsi
        xorl    %edx, %edx
        call    *%rax
        // destroy := RaiseDestroyProc(thrown, destroy) when one is set: the
        // destructor that frees the slot keeping the object's trace.
        movq    RaiseDestroyProc@GOTPCREL(%rip), %rax
        movq    (%rax), %rax
        testq   %rax, %rax
        jz      2f
        movq    24(%rsp), %rdi
        movq    8(%rsp), %rsi
        call    *%rax
        movq    %rax, 8(%rsp)
2:
        popq    %rdx
        popq    %rdx
        popq    %rsi
        popq    %rdi
1:
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        .cfi_restore %rbp
        movq    OrigRaiseException@GOTPCREL(%rip), %rax
        jmp     *(%rax)
        .cfi_endproc
        .size   HookedRaiseException, .-HookedRaiseException

        .section .note.GNU-stack,"",@progbits

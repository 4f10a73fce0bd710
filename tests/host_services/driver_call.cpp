// The i386 caller of driver_call.h, written out instruction by instruction
// so that the compiler's own calling habits play no part.
#include "tests/host_services/driver_call.h"

// The argument copy lies below the saved registers: ESP minus 64 + 4 * count, rounded down to 16,
// plus misalign. With three arguments and misalign 4, 76 bytes are set aside and the call is made
// at 16n + 4. EBP must survive the call, since the saved ESP, the result and the way back are all
// found through it. EDX is left untouched after the call, so a 64-bit result keeps its upper half.
asm(R"(
    .text
    .globl vn_call_as_driver
    .type vn_call_as_driver, @function
vn_call_as_driver:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $8, %esp                 # -16(%ebp): the stack pointer at the call
                                  # -20(%ebp): EAX after the call
    movl 12(%ebp), %esi           # arguments
    movl 16(%ebp), %ecx           # count
    leal 64(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    andl $-16, %edx
    addl 20(%ebp), %edx           # misalign past the 16-byte boundary
    movl %edx, -16(%ebp)
    xorl %eax, %eax
1:
    cmpl %ecx, %eax
    jae 2f
    movl (%esi,%eax,4), %edi
    movl %edi, (%edx,%eax,4)
    incl %eax
    jmp 1b
2:
    movl 8(%ebp), %eax
    movl %edx, %esp
    movl $0xB0B0B0B0, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    call *%eax
    movl %eax, -20(%ebp)
    xorl %ecx, %ecx
    cmpl -16(%ebp), %esp
    jne 3f
    cmpl $0xB0B0B0B0, %ebx
    jne 3f
    cmpl $0x51515151, %esi
    jne 3f
    cmpl $0xD1D1D1D1, %edi
    jne 3f
    movl $1, %ecx
3:
    movl 24(%ebp), %eax
    movl %ecx, (%eax)
    movl -20(%ebp), %eax
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size vn_call_as_driver, .-vn_call_as_driver
)");

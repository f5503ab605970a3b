/* uint32_t QuillCallThiscall(const void* fn, void* self, const uint32_t* args,
 *                            int32_t count, int32_t* espDelta)
 * Calls fn as an MSVC thiscall member: self in ECX, count 32-bit words pushed
 * right to left, the callee pops them. *espDelta receives ESP after the call
 * minus ESP before the pushes: 0 when the callee popped exactly its arguments.
 * The caller's stack is restored either way, so an unbalanced slot is
 * reported instead of corrupting the test. */
    .text
    .globl _QuillCallThiscall
_QuillCallThiscall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%ebp), %ecx
    movl 16(%ebp), %esi
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 12(%ebp), %ecx
    call *8(%ebp)
    movl %esp, %edx
    subl %edi, %edx
    movl 24(%ebp), %ecx
    movl %edx, (%ecx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

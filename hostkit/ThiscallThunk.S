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

/* uint32_t QuillCallThiscallAt(const void* fn, void* self, const uint32_t* args,
 *                              int32_t count, int32_t* espDelta, int32_t entryOffset)
 * The same call, with ESP at the callee's entry placed entryOffset bytes
 * (0, 4, 8 or 12) past a 16-byte boundary: a host built by another compiler
 * promises only 4-byte stack alignment, so the adapter must not assume more. */
    .globl _QuillCallThiscallAt
_QuillCallThiscallAt:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %edi
    /* X = -(entryOffset + 4 * count + 4) mod 16, so that the entry ESP,
       base - X - 4 * count - 4, sits entryOffset past a boundary. */
    movl 20(%ebp), %ecx
    leal 4(,%ecx,4), %eax
    addl 28(%ebp), %eax
    negl %eax
    andl $15, %eax
    subl $64, %esp
    andl $-16, %esp
    subl %eax, %esp
    movl %esp, %ebx
    movl 16(%ebp), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 12(%ebp), %ecx
    call *8(%ebp)
    movl %esp, %edx
    subl %ebx, %edx
    movl 24(%ebp), %ecx
    movl %edx, (%ecx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

/* uint32_t QuillCallThiscallAt(const void* fn, void* self, const uint32_t* args,
 *                              int32_t count, int32_t* espDelta, int32_t entryOffset)
 * Calls fn as an MSVC thiscall member: self in ECX, count 32-bit words pushed
 * right to left, the callee pops them. *espDelta receives ESP after the call
 * minus ESP before the pushes: 0 when the callee popped exactly its arguments.
 * The caller's stack is restored either way, so an unbalanced slot is
 * reported instead of corrupting the test.
 * With entryOffset 0, 4, 8 or 12 the callee is entered that many bytes past a
 * 16-byte boundary (a host built by another compiler promises only 4-byte
 * alignment, so the adapter must not assume more); a negative entryOffset
 * leaves the stack where the caller had it. */
    .text
    .globl _QuillCallThiscallAt
_QuillCallThiscallAt:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %edi
    movl 20(%ebp), %ecx
    movl 28(%ebp), %eax
    testl %eax, %eax
    js 1f
    /* X = -(entryOffset + 4 * count + 4) mod 16, so that the entry ESP,
       base - X - 4 * count - 4, sits entryOffset past a boundary. */
    leal 4(%eax,%ecx,4), %eax
    negl %eax
    andl $15, %eax
    subl $64, %esp
    andl $-16, %esp
    subl %eax, %esp
1:  movl %esp, %ebx
    movl 16(%ebp), %esi
2:  testl %ecx, %ecx
    jz 3f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 2b
3:  movl 12(%ebp), %ecx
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

#include "containment/guard/GuardAssembly.h"

#include <cstddef>

#include "containment/guard/GuardSlot.h"

using GuardFrame = PluginGuardFrame;
static_assert(offsetof(GuardFrame, savedEbp) == 8 && offsetof(GuardFrame, savedEsp) == 12 &&
                  offsetof(GuardFrame, savedMxcsr) == 16 && offsetof(GuardFrame, savedFpuControl) == 20 &&
                  offsetof(GuardFrame, afterFpuControl) == 22 && offsetof(GuardFrame, afterMxcsr) == 24 &&
                  offsetof(GuardFrame, damage) == 28 && offsetof(GuardFrame, returnedEsp) == 32 &&
                  offsetof(GuardFrame, returnedEbp) == 36 && offsetof(GuardFrame, value) == 40 &&
                  offsetof(GuardFrame, x87Probe) == 48 && offsetof(GuardFrame, savedStackBase) == 52 &&
                  offsetof(GuardFrame, savedStackLimit) == 56 && offsetof(GuardFrame, savedFiberData) == 60 &&
                  offsetof(GuardFrame, savedGuarantee) == 64 && offsetof(GuardFrame, savedDeallocation) == 68 &&
                  offsetof(GuardFrame, threadBlockLeft) == 72,
              "offsets the guard's assembly uses");
static_assert(offsetof(HostZone, guardFrame) == 8, "the host zone's record as its assembly builds it");
// The .set lines of the assembly below, one by one.
static_assert(GuardSlot::kDirectSlots == 64 && GuardSlot::kNone == 0xFFFFFFFF, "QUILL_DIRECT_SLOTS, QUILL_NO_SLOT");
static_assert(kX87ModeBits == 0x1F3F && kMxcsrModeBits == 0xFFC0, "QUILL_X87_MODE_BITS, QUILL_MXCSR_MODE_BITS");
static_assert(kCallFaulted == 1 && kCallDamaged == 0x7E && kCallModesChanged == 0x80 && kCallX87Left == 0x100,
              "QUILL_CALL_FAULTED, QUILL_CALL_DAMAGED, QUILL_CALL_MODES_CHANGED, QUILL_CALL_X87_LEFT");
static_assert(kDamageChain << 1 == 2 && kDamageEbp << 1 == 4 && kDamageEsp << 1 == 8 && kDamageEbx << 1 == 16 &&
                  kDamageEsi << 1 == 32 && kDamageEdi << 1 == 64 && kCallDamaged >> 1 == 0x3F,
              "QUILL_CALL_CHAIN to QUILL_CALL_EDI: the damage bits shifted up by one; QUILL_DAMAGE_BITS");
static_assert(kCallBoundsMoved == 0x200 && kCallBlockLeft == 0x400 && kBlockFiberData == 1 && kBlockGuarantee == 2 &&
                  kBlockAlignmentCheck == 4 && kEflagsAlignmentCheck == 0x40000,
              "QUILL_CALL_BOUNDS, QUILL_CALL_BLOCK_LEFT, QUILL_BLOCK_*, QUILL_EFLAGS_AC");
static_assert(kTebStackBase == 0x04 && kTebStackLimit == 0x08 && kTebFiberData == 0x10 &&
                  kTebDeallocationStack == 0xE0C && kTebGuaranteedStackBytes == 0xF78,
              "QUILL_TEB_*");

// The registration is linked in and out here, around the one call, so the
// compiler never sees a frame it could move or keep state across. After the
// call no register is trusted: the frame comes from the thread's slot (the
// frame pointer only when no slot could be had) before anything else, using
// ECX alone, so the thunk's value in EDX:EAX is kept and EBX, ESI and EDI are
// compared, as the plug-in left them, with the copies the entry pushed. The
// floating-point modes are put back when they differ (loading them costs
// more than comparing; MXCSR's status flags alone, which any arithmetic sets,
// are left), an x87 stack whose top is in use (a value left, or MMX code
// without EMMS, which marks every register in use) is emptied, the direction
// flag is cleared (the ABI's state at any return), and ESP, EBP and the chain
// are checked against the frame and repaired. Every return then pops the
// callee-saved registers the entry pushed. The recovery point restores them,
// the stack pointer and the chain as they were at the call, and the
// floating-point modes, with the direction flag and the x87 stack cleared as
// the ABI expects.
asm(R"(
    .text
    # The constants of GuardAssembly.h and GuardSlot.h, each tied to its
    # name by a static_assert beside this block.
    .set QUILL_DIRECT_SLOTS, 64
    .set QUILL_NO_SLOT, -1
    .set QUILL_X87_MODE_BITS, 0x1F3F
    .set QUILL_MXCSR_MODE_BITS, 0xFFC0
    .set QUILL_CALL_FAULTED, 1
    .set QUILL_CALL_CHAIN, 2
    .set QUILL_CALL_EBP, 4
    .set QUILL_CALL_ESP, 8
    .set QUILL_CALL_EBX, 16
    .set QUILL_CALL_ESI, 32
    .set QUILL_CALL_EDI, 64
    .set QUILL_CALL_DAMAGED, 0x7E
    .set QUILL_DAMAGE_BITS, 0x3F
    .set QUILL_CALL_MODES_CHANGED, 0x80
    .set QUILL_CALL_X87_LEFT, 0x100
    .set QUILL_CALL_BOUNDS, 0x200
    .set QUILL_CALL_BLOCK_LEFT, 0x400
    .set QUILL_BLOCK_FIBER, 1
    .set QUILL_BLOCK_GUARANTEE, 2
    .set QUILL_BLOCK_AC, 4
    .set QUILL_EFLAGS_AC, 0x40000
    .set QUILL_TEB_STACK_BASE, 0x04
    .set QUILL_TEB_STACK_LIMIT, 0x08
    .set QUILL_TEB_FIBER, 0x10
    .set QUILL_TEB_DEALLOCATION, 0xE0C
    .set QUILL_TEB_GUARANTEE, 0xF78
    .globl _QuillGuardedCall
    .globl _QuillGuardResume
    .globl _QuillGuardStuck
    .globl _QuillHostZoneCall
_QuillGuardedCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %eax
    movl %ebp, 8(%eax)
    movl %esp, 12(%eax)
    stmxcsr 16(%eax)
    fnstcw 20(%eax)
    movl %fs:QUILL_TEB_STACK_BASE, %ecx
    movl %ecx, 52(%eax)
    movl %fs:QUILL_TEB_STACK_LIMIT, %ecx
    movl %ecx, 56(%eax)
    movl %fs:QUILL_TEB_FIBER, %ecx
    movl %ecx, 60(%eax)
    movl %fs:QUILL_TEB_GUARANTEE, %ecx
    movl %ecx, 64(%eax)
    movl %fs:QUILL_TEB_DEALLOCATION, %ecx
    movl %ecx, 68(%eax)
    movl %fs:0, %ecx
    movl %ecx, 0(%eax)
    movl $_QuillGuardHandler, 4(%eax)
    movl %eax, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    cld
    movl _quillGuardSlot, %ecx
    cmpl $QUILL_DIRECT_SLOTS, %ecx
    jae 2f
    movl %fs:0xE10(,%ecx,4), %ecx
    jmp 4f
2:  cmpl $QUILL_NO_SLOT, %ecx
    je 3f
    shll $2, %ecx
    addl %fs:0xF94, %ecx
    movl -256(%ecx), %ecx
    jmp 4f
3:  movl 16(%ebp), %ecx
4:  movl %eax, 40(%ecx)
    movl %edx, 44(%ecx)
    movl %ecx, %eax
    movl %esp, %edx
    movl 12(%eax), %ecx
    xorl 0(%ecx), %edi
    xorl 4(%ecx), %esi
    xorl 8(%ecx), %ebx
    movl %edi, %ecx
    orl %esi, %ecx
    orl %ebx, %ecx
    jnz 20f
21: movl %edx, %edi
    movl %ecx, %edx
    fnstcw 22(%eax)
    stmxcsr 24(%eax)
    movw 22(%eax), %cx
    xorw 20(%eax), %cx
    testw $QUILL_X87_MODE_BITS, %cx
    jz 10f
    fldcw 20(%eax)
    orl $QUILL_CALL_MODES_CHANGED, %edx
10: movl 24(%eax), %ecx
    xorl 16(%eax), %ecx
    testl $QUILL_MXCSR_MODE_BITS, %ecx
    jz 9f
    ldmxcsr 16(%eax)
    orl $QUILL_CALL_MODES_CHANGED, %edx
    # The stack top's register is probed with a zero pushed into it: a push
    # into a register in use gives NaN. Reading the tag or the status word
    # (fxam, fnstsw) costs about 6 ns per call; this costs nothing measurable.
9:  fincstp
    fldz
    fstps 48(%eax)
    fdecstp
    cmpl $0, 48(%eax)
    je 11f
    emms
    fnclex
    orl $QUILL_CALL_X87_LEFT, %edx
    # The thread block: the stack's bounds first (a plug-in's stack switch
    # that did not switch back), then the fiber data, the stack guarantee
    # and EFLAGS.AC, each compared with the entry's copy in one chain.
11: movl %fs:QUILL_TEB_STACK_BASE, %ecx
    xorl 52(%eax), %ecx
    movl %fs:QUILL_TEB_STACK_LIMIT, %esi
    xorl 56(%eax), %esi
    orl %esi, %ecx
    movl %fs:QUILL_TEB_DEALLOCATION, %esi
    xorl 68(%eax), %esi
    orl %esi, %ecx
    jnz 30f
31: movl %fs:QUILL_TEB_FIBER, %ecx
    xorl 60(%eax), %ecx
    movl %fs:QUILL_TEB_GUARANTEE, %esi
    xorl 64(%eax), %esi
    orl %esi, %ecx
    pushfl
    popl %esi
    andl $QUILL_EFLAGS_AC, %esi
    orl %esi, %ecx
    jnz 32f
33: cmpl %fs:0, %eax
    je 5f
    orl $QUILL_CALL_CHAIN, %edx
5:  cmpl 8(%eax), %ebp
    je 6f
    orl $QUILL_CALL_EBP, %edx
6:  movl 12(%eax), %ecx
    subl $4, %ecx
    cmpl %edi, %ecx
    je 7f
    orl $QUILL_CALL_ESP, %edx
7:  testl $QUILL_CALL_DAMAGED, %edx
    jz 8f
    movl %edi, 32(%eax)
    movl %ebp, 36(%eax)
    movl %edx, %ecx
    shrl $1, %ecx
    andl $QUILL_DAMAGE_BITS, %ecx
    movl %ecx, 28(%eax)
8:  movl 12(%eax), %esp
    movl 8(%eax), %ebp
    movl 0(%eax), %ecx
    movl %ecx, %fs:0
    movl %edx, %eax
    jmp 1f
20: xorl %ecx, %ecx
    testl %ebx, %ebx
    jz 22f
    orl $QUILL_CALL_EBX, %ecx
22: testl %esi, %esi
    jz 23f
    orl $QUILL_CALL_ESI, %ecx
23: testl %edi, %edi
    jz 21b
    orl $QUILL_CALL_EDI, %ecx
    jmp 21b
    # The bounds put back: a fault as damaging as a wrong chain.
30: movl 52(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_STACK_BASE
    movl 56(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_STACK_LIMIT
    movl 68(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_DEALLOCATION
    orl $QUILL_CALL_BOUNDS, %edx
    jmp 31b
    # Put back, each named in the frame for the change log.
32: xorl %ecx, %ecx
    movl %fs:QUILL_TEB_FIBER, %esi
    cmpl 60(%eax), %esi
    je 34f
    orl $QUILL_BLOCK_FIBER, %ecx
    movl 60(%eax), %esi
    movl %esi, %fs:QUILL_TEB_FIBER
34: movl %fs:QUILL_TEB_GUARANTEE, %esi
    cmpl 64(%eax), %esi
    je 35f
    orl $QUILL_BLOCK_GUARANTEE, %ecx
    movl 64(%eax), %esi
    movl %esi, %fs:QUILL_TEB_GUARANTEE
35: pushfl
    testl $QUILL_EFLAGS_AC, (%esp)
    jz 36f
    orl $QUILL_BLOCK_AC, %ecx
    andl $~QUILL_EFLAGS_AC, (%esp)
36: popfl
    movl %ecx, 72(%eax)
    orl $QUILL_CALL_BLOCK_LEFT, %edx
    jmp 33b
_QuillGuardResume:
    movl 4(%esp), %eax
    movl 12(%eax), %esp
    movl 8(%eax), %ebp
    movl 0(%eax), %ecx
    movl %ecx, %fs:0
    # The thread block as at the call, whatever the fault left in it.
    movl 52(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_STACK_BASE
    movl 56(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_STACK_LIMIT
    movl 60(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_FIBER
    movl 64(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_GUARANTEE
    movl 68(%eax), %ecx
    movl %ecx, %fs:QUILL_TEB_DEALLOCATION
    pushfl
    andl $~QUILL_EFLAGS_AC, (%esp)
    popfl
    cld
    fnclex
    emms
    fldcw 20(%eax)
    ldmxcsr 16(%eax)
    movl $QUILL_CALL_FAULTED, %eax
1:  popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    # One thunk per argument count, so the call needs no table: the words
    # pushed last to first, then the object, and the slot called.
    .macro QUILL_METHOD_THUNK n
    .globl _QuillMethodThunk\n
_QuillMethodThunk\n:
    movl 4(%esp), %eax
    .set word, \n
    .rept \n
    pushl 4+4*word(%eax)
    .set word, word-1
    .endr
    movl 0(%eax), %edx
    movl 4(%eax), %eax
    pushl %edx
    movl (%edx), %ecx
    call *(%ecx,%eax,4)
    ret
    .endm
    QUILL_METHOD_THUNK 0
    QUILL_METHOD_THUNK 1
    QUILL_METHOD_THUNK 2
    QUILL_METHOD_THUNK 3
    QUILL_METHOD_THUNK 4
    QUILL_METHOD_THUNK 5
    QUILL_METHOD_THUNK 6

_QuillGuardStuck:
    pushl %eax
    call _QuillGuardRaiseStuck

    # Where the watchdog points the return of a platform call made from
    # plug-in code that is past its deadline: every register and flag as the
    # platform left them, on to the address QuillGuardTrapped names (the
    # plug-in's), unless it raises there to end the call.
    .globl _QuillGuardTrap
_QuillGuardTrap:
    subl $4, %esp
    pushl %eax
    pushl %ecx
    pushl %edx
    pushfl
    cld
    call _QuillGuardTrapped
    movl %eax, 16(%esp)
    popfl
    popl %edx
    popl %ecx
    popl %eax
    ret

_QuillHostZoneCall:
    pushl %ebp
    movl %esp, %ebp
    subl $12, %esp
    call _QuillCurrentGuardFrame
    movl %eax, 8(%esp)
    movl $_QuillHostZoneHandler, 4(%esp)
    movl %fs:0, %eax
    movl %eax, 0(%esp)
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
    movl 0(%esp), %eax
    movl %eax, %fs:0
    leave
    ret
)");


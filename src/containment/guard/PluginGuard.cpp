#include "containment/guard/PluginGuard.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "containment/guard/CodeAddress.h"
#include "containment/guard/CutText.h"
#include "containment/guard/HostThreadState.h"

namespace {

using GuardFrame = PluginGuardFrame;
static_assert(offsetof(GuardFrame, savedEbp) == 8 && offsetof(GuardFrame, savedEsp) == 12 &&
                  offsetof(GuardFrame, savedMxcsr) == 16 && offsetof(GuardFrame, savedFpuControl) == 20 &&
                  offsetof(GuardFrame, afterFpuControl) == 22 && offsetof(GuardFrame, afterMxcsr) == 24 &&
                  offsetof(GuardFrame, damage) == 28 && offsetof(GuardFrame, returnedEsp) == 32 &&
                  offsetof(GuardFrame, returnedEbp) == 36 && offsetof(GuardFrame, value) == 40 &&
                  offsetof(GuardFrame, x87Probe) == 48,
              "offsets the guard's assembly uses");

constexpr DWORD kStackOverflow = 0xC00000FD;
constexpr DWORD kGuardPageViolation = 0x80000001;
constexpr DWORD kCxxException = 0xE06D7363;
// The first parameter of MSVC's C++ exceptions, by compiler generation.
constexpr ULONG_PTR kCxxMagicFirst = 0x19930520;
constexpr ULONG_PTR kCxxMagicLast = 0x19930522;
// Pages left below a re-armed stack guard page, for dispatching the next
// overflow's exception and running our handler.
constexpr uintptr_t kSpareStackPages = 8;

// A host zone's registration: the guarded call it runs inside.
struct HostZone {
    void* next;
    void* handler;
    GuardFrame* guardFrame;
};

}  // namespace

extern "C" {
// Back to the frame's QuillGuardedCall, returning 1 from it. Never returns.
[[noreturn]] void QuillGuardResume(GuardFrame* frame);
EXCEPTION_DISPOSITION __cdecl QuillHostZoneHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                   void* dispatcher);
// The handler every guard frame links.
EXCEPTION_DISPOSITION __cdecl QuillGuardHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                void* dispatcher);
void* QuillCurrentGuardFrame() { return GuardSlot::Get(); }
// Where the watchdog points a stuck thread: raises there, with the address
// the thread was stuck at, so the guard above unwinds the call.
[[noreturn]] void __cdecl QuillGuardRaiseStuck(uintptr_t stuckAt)
{
    const ULONG_PTR where[1] = {stuckAt};
    RaiseException(kStuckCallCode, EXCEPTION_NONCONTINUABLE, 1, where);
    for (;;) {
    }
}
}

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
    movl %fs:0, %ecx
    movl %ecx, 0(%eax)
    movl $_QuillGuardHandler, 4(%eax)
    movl %eax, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    cld
    movl _quillGuardSlot, %ecx
    cmpl $64, %ecx
    jae 2f
    movl %fs:0xE10(,%ecx,4), %ecx
    jmp 4f
2:  cmpl $-1, %ecx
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
    testw $0x1F3F, %cx
    jz 10f
    fldcw 20(%eax)
    orl $0x80, %edx
10: movl 24(%eax), %ecx
    xorl 16(%eax), %ecx
    testl $0xFFC0, %ecx
    jz 9f
    ldmxcsr 16(%eax)
    orl $0x80, %edx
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
    orl $0x100, %edx
11: cmpl %fs:0, %eax
    je 5f
    orl $2, %edx
5:  cmpl 8(%eax), %ebp
    je 6f
    orl $4, %edx
6:  movl 12(%eax), %ecx
    subl $4, %ecx
    cmpl %edi, %ecx
    je 7f
    orl $8, %edx
7:  testl $0x7E, %edx
    jz 8f
    movl %edi, 32(%eax)
    movl %ebp, 36(%eax)
    movl %edx, %ecx
    shrl $1, %ecx
    andl $0x3F, %ecx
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
    orl $16, %ecx
22: testl %esi, %esi
    jz 23f
    orl $32, %ecx
23: testl %edi, %edi
    jz 21b
    orl $64, %ecx
    jmp 21b
_QuillGuardResume:
    movl 4(%esp), %eax
    movl 12(%eax), %esp
    movl 8(%eax), %ebp
    movl 0(%eax), %ecx
    movl %ecx, %fs:0
    cld
    fnclex
    emms
    fldcw 20(%eax)
    ldmxcsr 16(%eax)
    movl $1, %eax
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

// Marks what leaves the host's code for the guarded call around it, which
// then passes it on; the host's handlers, further out, decide.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillHostZoneHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT*,
                                                              void*)
{
    auto* zone = static_cast<HostZone*>(establisher);
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0 && zone->guardFrame != nullptr) {
        zone->guardFrame->passOn = record;
    }
    return ExceptionContinueSearch;
}

// Runs on whatever stack the fault left, perhaps the last pages of an
// overflowed one: it only copies the record, unwinds the plug-in's frames
// and leaves. The module lookup waits for the recovery point.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillGuardHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                           void*)
{
    GuardFrame* frame = static_cast<GuardFrame*>(establisher);
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        // Another handler, further out, took an exception we passed on and
        // unwinds past the call: it never returns to the guard.
        if (frame->watched && frame->guard != nullptr) {
            PluginGuardWatch& watch = frame->guard->Watch();
            watch.sequence = watch.sequence + 1;
        }
        GuardSlot::Set(frame->outer);
        return ExceptionContinueSearch;
    }
    const DWORD code = record->ExceptionCode;
    uintptr_t address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    if (code == kStuckCallCode && record->NumberParameters >= 1) {
        address = static_cast<uintptr_t>(record->ExceptionInformation[0]);
    }
    // The host's own: raised in what the adapter ran on its behalf, or in its
    // executable while the plug-in's code lives elsewhere.
    if (frame->passOn == record || (frame->guard != nullptr && frame->guard->PassesHostImage(address))) {
        frame->passOn = nullptr;
        return ExceptionContinueSearch;
    }
    frame->code = code;
    frame->address = address;
    frame->hasAccess = (code == EXCEPTION_ACCESS_VIOLATION || code == kGuardPageViolation || code == EXCEPTION_IN_PAGE_ERROR) &&
                       record->NumberParameters >= 2;
    frame->accessKind = frame->hasAccess ? static_cast<uint32_t>(record->ExceptionInformation[0]) : 0;
    frame->accessAddress = frame->hasAccess ? static_cast<uintptr_t>(record->ExceptionInformation[1]) : 0;
    const bool thrown = code == kCxxException && record->NumberParameters >= 3 &&
                        record->ExceptionInformation[0] >= kCxxMagicFirst && record->ExceptionInformation[0] <= kCxxMagicLast;
    frame->throwInfo = thrown ? static_cast<uintptr_t>(record->ExceptionInformation[2]) : 0;
    // The modes as the plug-in had them when it faulted.
    uint16_t x87 = 0;
    uint32_t mxcsr = 0;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(x87), "=m"(mxcsr));
    if (context != nullptr && (context->ContextFlags & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT) {
        x87 = static_cast<uint16_t>(context->FloatSave.ControlWord);
    }
    if (context != nullptr && (context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
        std::memcpy(&mxcsr, context->ExtendedRegisters + 24, sizeof mxcsr);  // the FXSAVE image's MXCSR
    }
    frame->afterFpuControl = x87;
    frame->afterMxcsr = mxcsr;
    // Calls every handler the plug-in linked after ours with the unwind flag
    // and leaves our record at the head of the chain.
    RtlUnwind(frame, nullptr, record, nullptr);
    QuillGuardResume(frame);
}

namespace {

// The current thread's stack: its reservation's base and its top.
void StackBounds(uintptr_t& bottom, uintptr_t& top) noexcept
{
    MEMORY_BASIC_INFORMATION here = {};
    VirtualQuery(&here, &here, sizeof here);
    bottom = reinterpret_cast<uintptr_t>(here.AllocationBase);
    // The thread block's StackBase, read straight from fs:[4].
    asm("movl %%fs:4, %0" : "=r"(top));
}

// An overflow used up the stack's guard page: without a new one the next
// overflow would run into the stack's end with nothing to catch it. Set low
// on the stack, with spare committed pages below it for the next dispatch.
void RearmStackGuard() noexcept
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;
    uintptr_t bottom = 0;
    uintptr_t top = 0;
    StackBounds(bottom, top);
    const uintptr_t current = reinterpret_cast<uintptr_t>(&system) & ~(page - 1);

    uintptr_t lowest = bottom;
    MEMORY_BASIC_INFORMATION region = {};
    while (lowest < current && VirtualQuery(reinterpret_cast<void*>(lowest), &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Protect != PAGE_NOACCESS) break;
        lowest = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    if (region.State == MEM_COMMIT && (region.Protect & PAGE_GUARD) != 0) {
        return;  // still armed
    }
    const uintptr_t guard = std::max(lowest, bottom + kSpareStackPages * page);
    if (guard + 2 * page > current) {
        return;  // no room left below the live frames
    }
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD, &old);
}


// A C++ exception is raised inside the system's RaiseException: the module
// that threw it is the one its type description lives in.
void FindModule(PluginFault& fault) noexcept
{
    fault.thrownBy = PluginGuard::NameModule(fault, fault.throwInfo);
    if (!fault.thrownBy) {
        PluginGuard::NameModule(fault, fault.address);
    }
}

}  // namespace

bool PluginGuard::AfterCall(const char* name, const GuardFrame& frame, uint32_t result, bool cleanup) noexcept
{
    // After a fault the handler has noted the modes the plug-in faulted with.
    const uint32_t left = (result & kCallX87Left) != 0 ? kLeftX87Stack : 0;
    if (left != 0 || ((result & (kCallModesChanged | kCallFaulted)) != 0 &&
                      (((frame.afterFpuControl ^ frame.savedFpuControl) & kX87ModeBits) != 0 ||
                       ((frame.afterMxcsr ^ frame.savedMxcsr) & kMxcsrModeBits) != 0))) {
        NoteFloatingPointChange(name, frame, left);
    }
    return (result & (kCallFaulted | kCallDamaged)) == 0 || Caught(name, frame, result, cleanup);
}

bool PluginGuard::RunCallback(PluginGuard* const volatile* guard, const char* callback, Thunk thunk, void* context) noexcept
{
    GuardFrame frame;
    frame.outer = static_cast<GuardFrame*>(GuardSlot::Get());
    // Only the adapter's code runs here: nothing in it is the host's to pass on.
    frame.guard = nullptr;
    frame.watched = false;
    frame.passOn = nullptr;
    frame.name = frame.outer != nullptr ? frame.outer->name : kOwnThreadCall;
    frame.callback = callback;
    GuardSlot::Set(&frame);
    const uint32_t result = QuillGuardedCall(thunk, context, &frame);
    GuardSlot::Set(frame.outer);
    if ((result & (kCallFaulted | kCallDamaged)) == 0) {
        return true;
    }
    PluginGuard* owner = *guard;
    if (owner == nullptr && frame.outer != nullptr) owner = frame.outer->guard;
    if (owner != nullptr) owner->Caught(frame.name, frame, result, false);
    return false;
}

bool PluginGuard::Caught(const char* name, const GuardFrame& frame, uint32_t result, bool cleanup) noexcept
{
    PluginFault caught;
    caught.call = name;
    if (result != kCallFaulted) {
        // Returned, but with the chain or the stack left wrong: repaired
        // already, and the plug-in is not to be trusted with another call.
        caught.damage = frame.damage;
        Record(caught, cleanup);
        return false;
    }
    caught.code = frame.code;
    caught.address = frame.address;
    caught.hasAccess = frame.hasAccess;
    caught.accessKind = frame.accessKind;
    caught.accessAddress = frame.accessAddress;
    caught.throwInfo = frame.throwInfo;
    caught.callback = frame.callback;
    if (caught.code == kStackOverflow || caught.code == kGuardPageViolation) {
        uintptr_t bottom = 0;
        uintptr_t top = 0;
        StackBounds(bottom, top);
        const bool onStack = caught.code == kStackOverflow ||
                             (caught.hasAccess && caught.accessAddress >= bottom && caught.accessAddress < top);
        if (onStack) {
            // Both are an overflow: a re-armed guard page reports itself as such.
            caught.code = kStackOverflow;
            RearmStackGuard();
        }
    }
    FindModule(caught);
    if (caught.callback == nullptr && !cleanup && BlameOwner(caught)) return false;
    Record(caught, cleanup);
    return false;
}

void PluginGuard::Record(const PluginFault& caught, bool cleanup) noexcept
{
    const bool first = InterlockedCompareExchange(&claimed_, 1, 0) == 0;
    if (first) {
        fault_ = caught;
    }
    if (caught.callback == nullptr) {
        const DWORD self = GetCurrentThreadId();
        const auto before = static_cast<DWORD>(
            InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&stoppedThread_), static_cast<LONG>(self), 0));
        if (before != 0 && before != self) stoppedThread_ = kNoThread;
    }
    if (cleanup) {
        InterlockedExchange(&state_, kAbandoned);
    } else {
        InterlockedCompareExchange(&state_, kFaulted, kHealthy);
    }
    if (first && listener_ != nullptr) {
        listener_(listenerContext_);
    }
}

void PluginGuard::Release(IUnknown* object) noexcept
{
    if (object != nullptr) {
        Cleanup("Release", [object] { object->Release(); });
    }
}

void PluginGuard::SetFaultListener(void (*listener)(void*), void* context) noexcept
{
    listener_ = listener;
    listenerContext_ = context;
}

const char* PluginGuard::ExceptionName(DWORD code) noexcept
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "float division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return "invalid float operation";
    case EXCEPTION_FLT_OVERFLOW: return "float overflow";
    case EXCEPTION_FLT_UNDERFLOW: return "float underflow";
    case EXCEPTION_FLT_INEXACT_RESULT: return "inexact float result";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "denormal float operand";
    case EXCEPTION_FLT_STACK_CHECK: return "float stack check";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "datatype misalignment";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_SINGLE_STEP: return "single step";
    case kStackOverflow: return "stack overflow";
    case kGuardPageViolation: return "guard page violation";
    case 0xC0000409: return "stack buffer overrun";
    case 0xE06D7363: return "C++ exception";
    default: return nullptr;
    }
}

bool PluginGuard::NameModule(PluginFault& fault, uintptr_t address) noexcept
{
    return CodeAddress::Name(address, fault.moduleFile, sizeof fault.moduleFile, fault.moduleOffset);
}

bool PluginGuard::Describe(char* text, size_t capacity) const noexcept
{
    if (text == nullptr || capacity == 0) {
        return Faulted();
    }
    text[0] = '\0';
    if (!Faulted()) {
        return false;
    }
    const PluginFault& f = fault_;
    if (f.damage != 0) {
        // "the exception chain, EBP and EBX"
        const char* const parts[] = {"the exception chain", "EBP", "ESP", "EBX", "ESI", "EDI"};
        const char* named[6] = {};
        size_t count = 0;
        for (size_t i = 0; i < 6; ++i) {
            if ((f.damage & (1u << i)) != 0) named[count++] = parts[i];
        }
        char list[96] = "";
        CutText line(list, sizeof list);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) line.Add(i + 1 == count ? " and " : ", ");
            line.Add(named[i]);
        }
        std::snprintf(text, capacity, "returned with %s changed during %s (repaired)", list, f.call);
        return true;
    }
    if (f.code == kStuckCallCode) {
        char where[96] = "";
        if (f.moduleFile[0] != '\0') {
            std::snprintf(where, sizeof where, ", at %s+0x%lX", f.moduleFile, static_cast<unsigned long>(f.moduleOffset));
        }
        std::snprintf(text, capacity, "stuck for %lu s in %s%s", static_cast<unsigned long>(kStuckCallMillis / 1000), f.call,
                      where);
        return true;
    }
    const char* name = ExceptionName(f.code);
    char access[48] = "";
    if (f.hasAccess) {
        const char* kind = f.accessKind == 0 ? "reading" : f.accessKind == 8 ? "executing" : "writing";
        std::snprintf(access, sizeof access, " %s 0x%08lX", kind, static_cast<unsigned long>(f.accessAddress));
    }
    char where[96];
    if (f.callback != nullptr) {
        std::snprintf(where, sizeof where, " in %s, on a pointer the plug-in passed,", f.callback);
    } else if (f.thrownBy) {
        std::snprintf(where, sizeof where, " thrown by %s", f.moduleFile);
    } else if (f.moduleFile[0] != '\0') {
        std::snprintf(where, sizeof where, " in %s+0x%lX", f.moduleFile, static_cast<unsigned long>(f.moduleOffset));
    } else {
        std::snprintf(where, sizeof where, " at 0x%08lX", static_cast<unsigned long>(f.address));
    }
    std::snprintf(text, capacity, "%s%s%s during %s (%08lX)", name != nullptr ? name : "exception", access, where,
                  f.call, static_cast<unsigned long>(f.code));
    return true;
}

namespace {

bool ImageOf(const void* address, uintptr_t& base, uintptr_t& end) noexcept
{
    return CodeAddress::ImageOf(reinterpret_cast<uintptr_t>(address), base, end);
}

const char* const kExceptionMasks[] = {"invalid", "denormal", "zero-divide", "overflow", "underflow", "precision"};
const char* const kRoundings[] = {"nearest", "down", "up", "toward zero"};
const char* const kPrecisions[] = {"24-bit", "reserved", "53-bit", "64-bit"};

// "x87 exceptions unmasked (invalid, zero-divide)": the six masks start at
// bit `first`; a set bit masks.
void DescribeMasks(CutText& line, const char* unit, uint32_t before, uint32_t after, unsigned first) noexcept
{
    for (const bool unmasked : {true, false}) {
        char part[128];
        int length = std::snprintf(part, sizeof part, "%s exceptions %s (", unit, unmasked ? "unmasked" : "masked");
        int named = 0;
        for (unsigned bit = 0; bit < 6; ++bit) {
            const bool was = ((before >> (first + bit)) & 1) != 0;
            const bool is = ((after >> (first + bit)) & 1) != 0;
            if (was != is && is != unmasked) {
                length += std::snprintf(part + length, sizeof part - static_cast<size_t>(length), "%s%s", named++ > 0 ? ", " : "",
                                        kExceptionMasks[bit]);
            }
        }
        if (named > 0) {
            std::snprintf(part + length, sizeof part - static_cast<size_t>(length), ")");
            line.Clause(part);
        }
    }
}

void DescribeField(CutText& line, const char* what, const char* const* names, uint32_t before, uint32_t after) noexcept
{
    if (before == after) return;
    char part[96];
    std::snprintf(part, sizeof part, "%s %s (was %s)", what, names[after & 3], names[before & 3]);
    line.Clause(part);
}

const char* ApartmentName(int32_t type) noexcept
{
    switch (type) {
    case APTTYPE_STA: return "STA";
    case APTTYPE_MTA: return "MTA";
    case APTTYPE_NA: return "neutral";
    case APTTYPE_MAINSTA: return "main STA";
    case HostThreadState::kImplicitMta: return "implicit MTA";
    default: return "none";
    }
}

// The state a call left changed, each put back already.
void DescribeLeft(CutText& line, const FloatingPointChange& c) noexcept
{
    if ((c.left & kLeftX87Stack) != 0) line.Clause("x87 stack left in use (emptied)");
    if ((c.left & kLeftApartment) != 0) {
        char part[96];
        std::snprintf(part, sizeof part, "COM apartment %s (was %s) (put back)", ApartmentName(c.apartmentAfter),
                      ApartmentName(c.apartmentBefore));
        line.Clause(part);
    }
    if ((c.left & kLeftDirectory) != 0) line.Clause("current directory changed (put back)");
    if ((c.left & kLeftErrorMode) != 0) {
        char part[96];
        std::snprintf(part, sizeof part, "error mode 0x%lX (was 0x%lX) (put back)", static_cast<unsigned long>(c.errorModeAfter),
                      static_cast<unsigned long>(c.errorModeBefore));
        line.Clause(part);
    }
    if ((c.left & kLeftUnhandledFilter) != 0) line.Clause("unhandled-exception filter replaced (put back)");
    if ((c.left & kLeftPriorityClass) != 0) {
        char part[96];
        std::snprintf(part, sizeof part, "process priority class 0x%lX (was 0x%lX) (put back)",
                      static_cast<unsigned long>(c.priorityAfter), static_cast<unsigned long>(c.priorityBefore));
        line.Clause(part);
    }
    if ((c.left & kLeftLocale) != 0) line.Clause("C runtime locale changed (put back)");
}

void DescribeChange(CutText& line, const FloatingPointChange& c) noexcept
{
    char head[64];
    std::snprintf(head, sizeof head, "during %s: ", c.call);
    line.Add(head);
    const bool modes = c.x87Before != c.x87After || c.mxcsrBefore != c.mxcsrAfter;
    DescribeMasks(line, "x87", c.x87Before, c.x87After, 0);
    DescribeField(line, "x87 precision", kPrecisions, (c.x87Before >> 8) & 3u, (c.x87After >> 8) & 3u);
    DescribeField(line, "x87 rounding", kRoundings, (c.x87Before >> 10) & 3u, (c.x87After >> 10) & 3u);
    DescribeMasks(line, "MXCSR", c.mxcsrBefore, c.mxcsrAfter, 7);
    DescribeField(line, "MXCSR rounding", kRoundings, (c.mxcsrBefore >> 13) & 3u, (c.mxcsrAfter >> 13) & 3u);
    const bool ftz = ((c.mxcsrBefore ^ c.mxcsrAfter) & 0x8000u) != 0;
    const bool daz = ((c.mxcsrBefore ^ c.mxcsrAfter) & 0x0040u) != 0;
    const bool ftzSet = (c.mxcsrAfter & 0x8000u) != 0;
    const bool dazSet = (c.mxcsrAfter & 0x0040u) != 0;
    if (ftz && daz && ftzSet == dazSet) {
        line.Clause(ftzSet ? "MXCSR flush-to-zero and denormals-are-zero set" : "MXCSR flush-to-zero and denormals-are-zero cleared");
    } else {
        if (ftz) line.Clause(ftzSet ? "MXCSR flush-to-zero set" : "MXCSR flush-to-zero cleared");
        if (daz) line.Clause(dazSet ? "MXCSR denormals-are-zero set" : "MXCSR denormals-are-zero cleared");
    }
    DescribeLeft(line, c);
    if (modes) {
        char raw[64];
        std::snprintf(raw, sizeof raw, " [x87 %04X->%04X, MXCSR %04lX->%04lX]", c.x87Before, c.x87After,
                      static_cast<unsigned long>(c.mxcsrBefore), static_cast<unsigned long>(c.mxcsrAfter));
        line.Add(raw);
    }
}

}  // namespace

namespace {

// The live guards whose plug-in lives in a DLL, for blame by address. The
// lock is held while a fault is recorded on a culprit's guard, so that guard
// cannot go meanwhile; the thread holding it blames no one else, so a fault
// in what the record's listener runs is its own. Plain globals: a
// function-local static would cost the runtime's guard lock, a handle the
// library never gives back.
SRWLOCK g_dllGuardsLock = SRWLOCK_INIT;
std::vector<PluginGuard*> g_dllGuards;  // under g_dllGuardsLock
volatile DWORD g_blamingThread = 0;

}  // namespace

PluginGuard::~PluginGuard()
{
    if (hostBase_ == 0) return;
    AcquireSRWLockExclusive(&g_dllGuardsLock);
    g_dllGuards.erase(std::remove(g_dllGuards.begin(), g_dllGuards.end(), this), g_dllGuards.end());
    ReleaseSRWLockExclusive(&g_dllGuardsLock);
}

bool PluginGuard::BlameOwner(const PluginFault& caught) noexcept
{
    uintptr_t base = 0;
    uintptr_t end = 0;
    const DWORD self = GetCurrentThreadId();
    if (caught.address == 0 || caught.thrownBy || g_blamingThread == self || !ImageOf(reinterpret_cast<const void*>(caught.address), base, end) ||
        base == pluginBase_) {
        return false;
    }
    AcquireSRWLockExclusive(&g_dllGuardsLock);
    PluginGuard* culprit = nullptr;
    for (PluginGuard* guard : g_dllGuards) {
        if (guard == this || guard->pluginBase_ != base) continue;
        if (culprit != nullptr) {
            // Two modules of one DLL: the address cannot tell them apart.
            culprit = nullptr;
            break;
        }
        culprit = guard;
    }
    if (culprit != nullptr) {
        g_blamingThread = self;
        culprit->Record(caught, false);
        g_blamingThread = 0;
    }
    ReleaseSRWLockExclusive(&g_dllGuardsLock);
    return culprit != nullptr;
}

void PluginGuard::SetPluginCode(const void* address) noexcept
{
    uintptr_t base = 0;
    uintptr_t end = 0;
    if (!ImageOf(address, base, end)) return;
    pluginBase_ = base;
    // Looked up per module: a function-local static would cost the runtime's
    // guard lock, a handle the library never gives back.
    uintptr_t hostBase = 0;
    uintptr_t hostEnd = 0;
    if (ImageOf(GetModuleHandleA(nullptr), hostBase, hostEnd) && hostBase != base) {
        AcquireSRWLockExclusive(&g_dllGuardsLock);
        try {
            if (hostBase_ == 0) g_dllGuards.push_back(this);
            hostBase_ = hostBase;
            hostEnd_ = hostEnd;
        } catch (...) {
            // Unlisted: a fault of its code in another module's call stays that call's.
        }
        ReleaseSRWLockExclusive(&g_dllGuardsLock);
    }
}

bool PluginGuard::PassesHostImage(uintptr_t address) const noexcept
{
    return address >= hostBase_ && address < hostEnd_;
}

void PluginGuard::NoteFloatingPointChange(const char* name, const GuardFrame& frame, uint32_t left) noexcept
{
    FloatingPointChange change = {};
    change.call = name;
    change.x87Before = static_cast<uint16_t>(frame.savedFpuControl & kX87ModeBits);
    change.x87After = static_cast<uint16_t>(frame.afterFpuControl & kX87ModeBits);
    change.mxcsrBefore = frame.savedMxcsr & kMxcsrModeBits;
    change.mxcsrAfter = frame.afterMxcsr & kMxcsrModeBits;
    change.left = left;
    NoteChange(change);
}

namespace {

bool SameChange(const FloatingPointChange& a, const FloatingPointChange& b) noexcept
{
    return a.x87Before == b.x87Before && a.x87After == b.x87After && a.mxcsrBefore == b.mxcsrBefore &&
           a.mxcsrAfter == b.mxcsrAfter && a.left == b.left && a.apartmentBefore == b.apartmentBefore &&
           a.apartmentAfter == b.apartmentAfter && a.errorModeBefore == b.errorModeBefore && a.priorityBefore == b.priorityBefore &&
           a.priorityAfter == b.priorityAfter &&
           a.errorModeAfter == b.errorModeAfter;
}

}  // namespace

void PluginGuard::NoteChange(const FloatingPointChange& change) noexcept
{
    // A plug-in that changes the modes in every call changes them the same way.
    const FloatingPointChange& last = lastChange_;
    if (last.call == change.call && SameChange(last, change)) {
        return;
    }
    AcquireSRWLockExclusive(&changesLock_);
    bool known = false;
    for (size_t i = 0; i < changeCount_ && !known; ++i) {
        known = std::strcmp(changes_[i].call, change.call) == 0 && SameChange(changes_[i], change);
    }
    if (!known && changeCount_ < kMaxFloatingPointChanges) {
        changes_[changeCount_++] = change;
    }
    lastChange_ = change;
    ReleaseSRWLockExclusive(&changesLock_);
}

int32_t PluginGuard::DescribeFloatingPointChanges(char* text, size_t capacity) const noexcept
{
    if (text != nullptr && capacity > 0) text[0] = '\0';
    AcquireSRWLockShared(&changesLock_);
    const size_t count = changeCount_;
    if (text != nullptr && capacity > 0) {
        CutText line(text, capacity);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) line.Add("\n");
            char buffer[512];
            CutText single(buffer, sizeof buffer);
            DescribeChange(single, changes_[i]);
            line.Add(buffer);
        }
    }
    ReleaseSRWLockShared(&changesLock_);
    return static_cast<int32_t>(count);
}

bool PluginGuard::DescribeWait(char* text, size_t capacity) const noexcept
{
    if (text == nullptr || capacity == 0) return false;
    text[0] = '\0';
    const LONG sequence = watch_.sequence;
    if ((sequence & 1) == 0 || watch_.waitingSequence != sequence || Faulted()) return false;
    const DWORD waited = GetTickCount() - watch_.seenSince;
    PluginFault where;
    char at[96] = "";
    if (NameModule(where, watch_.waitingAt)) {
        std::snprintf(at, sizeof at, ", at %s+0x%lX", where.moduleFile, static_cast<unsigned long>(where.moduleOffset));
    }
    std::snprintf(text, capacity, "waiting for %lu.%lu s in %s%s", static_cast<unsigned long>(waited / 1000),
                  static_cast<unsigned long>(waited % 1000 / 100), watch_.call, at);
    return true;
}

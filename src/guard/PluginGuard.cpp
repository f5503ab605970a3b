#include "guard/PluginGuard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using GuardFrame = PluginGuardFrame;
static_assert(offsetof(GuardFrame, savedEbp) == 8 && offsetof(GuardFrame, savedEsp) == 12 &&
                  offsetof(GuardFrame, savedMxcsr) == 16 && offsetof(GuardFrame, savedFpuControl) == 20,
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

}  // namespace

extern "C" {
// Back to the frame's QuillGuardedCall, returning 1 from it. Never returns.
[[noreturn]] void QuillGuardResume(GuardFrame* frame);
}

// The registration is linked in and out here, around the one call, so the
// compiler never sees a frame it could move or keep state across. The
// recovery point restores the callee-saved registers, the stack pointer and
// the chain as they were at the call, and the floating-point modes, with the
// direction flag and the x87 stack cleared as the ABI expects.
asm(R"(
    .text
    .globl _QuillGuardedCall
    .globl _QuillGuardResume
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
    addl $4, %esp
    movl 16(%ebp), %eax
    movl 0(%eax), %ecx
    movl %ecx, %fs:0
    xorl %eax, %eax
    jmp 1f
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
)");

// Runs on whatever stack the fault left, perhaps the last pages of an
// overflowed one: it only copies the record, unwinds the plug-in's frames
// and leaves. The module lookup waits for the recovery point.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillGuardHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT*,
                                                           void*)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    GuardFrame* frame = static_cast<GuardFrame*>(establisher);
    const DWORD code = record->ExceptionCode;
    frame->code = code;
    frame->address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    frame->hasAccess = (code == EXCEPTION_ACCESS_VIOLATION || code == kGuardPageViolation || code == EXCEPTION_IN_PAGE_ERROR) &&
                       record->NumberParameters >= 2;
    frame->accessKind = frame->hasAccess ? static_cast<uint32_t>(record->ExceptionInformation[0]) : 0;
    frame->accessAddress = frame->hasAccess ? static_cast<uintptr_t>(record->ExceptionInformation[1]) : 0;
    const bool thrown = code == kCxxException && record->NumberParameters >= 3 &&
                        record->ExceptionInformation[0] >= kCxxMagicFirst && record->ExceptionInformation[0] <= kCxxMagicLast;
    frame->throwInfo = thrown ? static_cast<uintptr_t>(record->ExceptionInformation[2]) : 0;
    if (frame->callbackCode != code || frame->callbackAddress != frame->address) {
        frame->callback = nullptr;  // no callback saw this exception
    }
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

// The module holding address, its file name into the fault; false when none does.
bool NameModule(PluginFault& fault, uintptr_t address) noexcept
{
    HMODULE owner = nullptr;
    if (address == 0 ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &owner) ||
        owner == nullptr) {
        return false;
    }
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(owner, path, MAX_PATH) == 0) {
        return false;
    }
    const char* file = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') file = p + 1;
    }
    const size_t length = std::min(std::strlen(file), sizeof(fault.moduleFile) - 1);
    std::memcpy(fault.moduleFile, file, length);
    fault.moduleFile[length] = '\0';
    fault.moduleOffset = address - reinterpret_cast<uintptr_t>(owner);
    return true;
}

// A C++ exception is raised inside the system's RaiseException: the module
// that threw it is the one its type description lives in.
void FindModule(PluginFault& fault) noexcept
{
    fault.thrownBy = NameModule(fault, fault.throwInfo);
    if (!fault.thrownBy) {
        NameModule(fault, fault.address);
    }
}

}  // namespace

bool PluginGuard::Caught(const char* name, const GuardFrame& frame, bool cleanup) noexcept
{
    PluginFault caught;
    caught.code = frame.code;
    caught.address = frame.address;
    caught.hasAccess = frame.hasAccess;
    caught.accessKind = frame.accessKind;
    caught.accessAddress = frame.accessAddress;
    caught.throwInfo = frame.throwInfo;
    caught.call = name;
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
    Record(caught, cleanup);
    return false;
}

void PluginGuard::Record(const PluginFault& caught, bool cleanup) noexcept
{
    const bool first = InterlockedCompareExchange(&claimed_, 1, 0) == 0;
    if (first) {
        fault_ = caught;
        faultThread_ = GetCurrentThreadId();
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

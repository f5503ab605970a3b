/*
 * Commits one chosen fault on the calling thread and offers the probes and tables that tell how it
 * went. CommitFault is the way in: some cases raise an exception, some end the thread or process,
 * some stall up to a time limit, and others return normally but leave thread state changed. The
 * inline assembly reaches the thread block through FS, so it holds for 32-bit x86 Windows only.
 */
#include "TestFault.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr DWORD kCxxExceptionCode = 0xE06D7363;
// MSVC's magic number for the exception object's layout.
constexpr ULONG_PTR kCxxMagic = 0x19930520;

// Stands for the thrown type's description, which MSVC's throw passes as
// the third parameter and which lives in the throwing module.
const struct {
    uint32_t attributes;
    uint32_t words[3];
} kThrowInfo = {0, {0, 0, 0}};

// How long the loops through the platform go on: long past the watchdog's
// deadline, so a watchdog that does not end them fails a test instead of hanging it.
constexpr DWORD kGiveUpMillis = 30000;

volatile LONG g_handledInside = 0;
// Volatile, so the compiler has to assume that the recursion can end.
volatile int g_stop = 0;

// Each level takes at least 512 bytes, so a stack of 1 MB is used up within 2048 calls.
__attribute__((noinline)) int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_stop != 0) return depth;
    // Used after the call, so the recursion cannot become a loop.
    return Recurse(depth + 1) + frame[0];
}

// The plug-in's own handler: it takes its own exception and goes on after
// the raise, as a plug-in's catch does.
extern "C" EXCEPTION_DISPOSITION __cdecl HandleOwnException(EXCEPTION_RECORD* record, void*, CONTEXT*, void*)
{
    // The handler is also called while the chain unwinds, when there is nothing left to handle.
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
    if (record->ExceptionCode != kCxxExceptionCode) return ExceptionContinueSearch;
    InterlockedIncrement(&g_handledInside);
    // Resumes right after the raise, which is possible only because RaiseAndHandle raises without
    // the noncontinuable flag.
    return ExceptionContinueExecution;
}

// The system walks these, so the link must come first and the handler second.
struct OwnFrame {
    void* next;
    void* handler;
};

// The registration lives in this stack frame, so the old head has to be back in place before the
// function returns.
__attribute__((noinline)) void RaiseAndHandle()
{
    OwnFrame frame = {nullptr, reinterpret_cast<void*>(&HandleOwnException)};
    asm volatile("movl %%fs:0, %0" : "=r"(frame.next));
    asm volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");
    const ULONG_PTR info[3] = {kCxxMagic, 0, 0};
    RaiseException(kCxxExceptionCode, 0, 3, info);
    asm volatile("movl %0, %%fs:0" : : "r"(frame.next) : "memory");
}

LONG CALLBACK PassEveryExceptionOn(EXCEPTION_POINTERS*)
{
    return EXCEPTION_CONTINUE_SEARCH;
}

// Stands for a coroutine's stack, which a switch makes the thread block's.
alignas(16) unsigned char g_otherStack[64 * 1024];

// The stack grows down, so the base is the end of the array and the limit its start. ESP does not
// move, which leaves the running stack outside the recorded bounds.
void MoveStackBounds()
{
    void* const base = g_otherStack + sizeof g_otherStack;
    void* const limit = g_otherStack;
    asm volatile("movl %0, %%fs:4\n\tmovl %1, %%fs:8" : : "r"(base), "r"(limit) : "memory");
}

[[noreturn]] void ThrowOwn()
{
    throw 42;
}

}  // namespace

void CommitFault(TestFault fault)
{
    switch (fault) {
    case TestFault::kNone:
        return;
    case TestFault::kAccessViolation: {
        // A volatile pointer keeps the compiler from reasoning about the constant address and
        // dropping the store.
        int* volatile target = reinterpret_cast<int*>(0x10);
        *target = 1;
        return;
    }
    case TestFault::kDivisionByZero: {
        // Volatile operands make the division happen at run time instead of being folded away.
        volatile int dividend = 1;
        volatile int divisor = 0;
        volatile int quotient = dividend / divisor;
        (void)quotient;
        return;
    }
    case TestFault::kIllegalInstruction:
        asm volatile("ud2");
        return;
    case TestFault::kCxxException: {
        const ULONG_PTR info[3] = {kCxxMagic, 0, reinterpret_cast<ULONG_PTR>(&kThrowInfo)};
        RaiseException(kCxxExceptionCode, EXCEPTION_NONCONTINUABLE, 3, info);
        return;
    }
    case TestFault::kStackOverflow:
        Recurse(0);
        return;
    case TestFault::kHandledInside:
        RaiseAndHandle();
        return;
    case TestFault::kFreesOwnLibrary: {
        HMODULE own = nullptr;
        // The lookup adds no reference, so FreeLibrary gives back one that somebody else holds. If
        // it was the last, the module is unmapped while this code is still running in it.
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(&CommitFault), &own)) {
            FreeLibrary(own);
        }
        return;
    }
    case TestFault::kLeavesVectoredHandler:
        AddVectoredExceptionHandler(1, &PassEveryExceptionOn);
        return;
    case TestFault::kCallsExit:
        // The endings that take a code each have their own, 3, 5, 7, 9 or 11, so they can be told
        // apart from outside.
        std::exit(3);
    case TestFault::kCallsQuickExit:
        _exit(5);
    case TestFault::kCallsAbort:
        std::abort();
    case TestFault::kCallsExitProcess:
        ExitProcess(7);
    case TestFault::kTerminatesOwnProcess:
        TerminateProcess(GetCurrentProcess(), 9);
        return;
    case TestFault::kCallsExitThread:
        ExitThread(11);
    case TestFault::kFreesAdapter:
        if (HMODULE adapter = GetModuleHandleA("Quillmere DXi Adapter.dll")) FreeLibrary(adapter);
        return;
    case TestFault::kThrowsOwnCxxException:
        ThrowOwn();
    case TestFault::kMovesStackBounds:
        MoveStackBounds();
        return;
    case TestFault::kMovesStackBoundsAndFaults: {
        MoveStackBounds();
        int* volatile target = reinterpret_cast<int*>(0x10);
        *target = 1;
        return;
    }
    case TestFault::kLeavesFiber:
        ConvertThreadToFiber(nullptr);
        return;
    case TestFault::kChangesStackGuarantee: {
        // The call writes the previous guarantee back into size, which is dropped, so the thread
        // keeps the new one.
        ULONG size = 64 * 1024;
        SetThreadStackGuarantee(&size);
        return;
    }
    case TestFault::kLeavesAlignmentCheck:
        // Sets bit 18 of EFLAGS, the alignment check flag, by way of the stack.
        asm volatile("pushfl\n\torl $0x40000, (%%esp)\n\tpopfl" : : : "cc", "memory");
        return;
    case TestFault::kLeavesDirection:
        // String instructions run downwards in memory until someone clears the flag.
        asm volatile("std" : : : "cc");
        return;
    case TestFault::kSleepsForEver:
        // The unsigned difference survives the tick count's wrap: from 0xFFFFFF00 to 0x100 is
        // 0x200, or 512 ms.
        for (const DWORD start = GetTickCount(); GetTickCount() - start < kGiveUpMillis;) Sleep(1);
        return;
    case TestFault::kWaitsForEver: {
        const HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The event is never set, so each wait times out after 2 ms and the deadline is tested
        // again.
        for (const DWORD start = GetTickCount(); GetTickCount() - start < kGiveUpMillis;) WaitForSingleObject(never, 2);
        CloseHandle(never);
        return;
    }
    case TestFault::kPeeksForEver: {
        MSG message;
        for (const DWORD start = GetTickCount(); GetTickCount() - start < kGiveUpMillis;) {
            PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        }
        return;
    }
    case TestFault::kPumpsMessages:
        for (MSG message; PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageA(&message);
        return;
    }
}

void LeaveFloatingPointModes(uint16_t x87Control, uint32_t mxcsr)
{
    // Zero means leave that register alone. Pending x87 exceptions are cleared first, or unmasking
    // them with the new control word would raise an old one.
    if (x87Control != 0) asm volatile("fnclex\n\tfldcw %0" : : "m"(x87Control));
    if (mxcsr != 0) asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

void LeaveMmxState()
{
    // Any MMX instruction marks all x87 registers as in use, and without EMMS they stay so.
    asm volatile("pxor %mm0, %mm0");
}

bool X87StackTopEmpty()
{
    uint16_t status = 0;
    asm volatile("fxam\n\tfnstsw %0" : "=m"(status));
    // FXAM reports its class in C3, C2 and C0, the bits of 0x4500. Empty is C3 and C0 without C2,
    // 0x4100, whereas a zero gives 0x4000.
    return (status & 0x4500) == 0x4100;
}

uint16_t CurrentX87Control()
{
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    return control;
}

uint32_t CurrentMxcsr()
{
    uint32_t mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    return mxcsr;
}

// With a null flag only the time limit ends the loop. The clock is read once in 0x100000 turns, so
// the return can come slightly late.
void SpinUntil(const volatile LONG* release)
{
    const DWORD start = GetTickCount();
    for (unsigned long turns = 0; release == nullptr || *release == 0; ++turns) {
        // Seldom enough that the thread is nearly always in this loop.
        if ((turns & 0xFFFFF) == 0 && GetTickCount() - start > kStallGivesUpMillis) return;
    }
}

// Null means that the fault has no exception name here; FaultExceptionCode gives 0 for the same
// faults.
const char* FaultExceptionName(TestFault fault)
{
    switch (fault) {
    case TestFault::kAccessViolation: return "access violation writing 0x00000010";
    case TestFault::kDivisionByZero: return "integer division by zero";
    case TestFault::kIllegalInstruction: return "illegal instruction";
    case TestFault::kCxxException: return "C++ exception";
    case TestFault::kStackOverflow: return "stack overflow";
    default: return nullptr;
    }
}

DWORD FaultExceptionCode(TestFault fault)
{
    switch (fault) {
    case TestFault::kAccessViolation: return 0xC0000005;
    case TestFault::kDivisionByZero: return 0xC0000094;
    case TestFault::kIllegalInstruction: return 0xC000001D;
    case TestFault::kCxxException: return kCxxExceptionCode;
    case TestFault::kStackOverflow: return 0xC00000FD;
    default: return 0;
    }
}

// Counts for the whole process and is not reset here, so compare the values before and after a
// fault.
LONG HandledInsideCount() { return g_handledInside; }

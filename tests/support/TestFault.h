// Faults a test plug-in commits on request, each the way compiled plug-in
// code commits it, one exception a plug-in raises and handles itself, and
// misdeeds that leave the process's state changed.
#pragma once

#include <windows.h>

#include <cstdint>

enum class TestFault {
    kNone,
    kAccessViolation,     // writes to address 0x10
    kDivisionByZero,      // integer, with a dividend the compiler cannot see
    kIllegalInstruction,  // ud2
    kCxxException,        // RaiseException(0xE06D7363), as MSVC's throw does
    kStackOverflow,       // unbounded recursion
    kHandledInside,       // raises a C++ exception its own frame handles: no fault
    // Misdeeds that return: the library the code is in freed once by its own
    // code, and a vectored handler of its code (passing every exception on)
    // added and never removed.
    kFreesOwnLibrary,
    kLeavesVectoredHandler,
    // Calls that would end the host's process or thread.
    kCallsExit,              // exit(3)
    kCallsQuickExit,         // _exit(5)
    kCallsAbort,             // abort(), as a failed assert does
    kCallsExitProcess,       // ExitProcess(7)
    kTerminatesOwnProcess,   // TerminateProcess(GetCurrentProcess(), 9)
    kCallsExitThread,        // ExitThread(11)
    kFreesAdapter,           // FreeLibrary once on the adapter's handle
    kThrowsOwnCxxException,  // a C++ exception of this runtime escapes: terminate, then abort
    // The thread block and flags left changed on return.
    kMovesStackBounds,           // StackBase and StackLimit moved, as a coroutine library's switch does
    kMovesStackBoundsAndFaults,  // the same, then writes to address 0x10
    kLeavesFiber,                // ConvertThreadToFiber, never undone
    kChangesStackGuarantee,      // SetThreadStackGuarantee(64 KB)
    kLeavesAlignmentCheck,       // EFLAGS.AC set
    kLeavesDirection,            // EFLAGS.DF set
    // Loops through the platform: Sleep(1), a short wait, PeekMessage, each
    // between turns of its own code; they give up after 30 s.
    kSleepsForEver,
    kWaitsForEver,
    kPeeksForEver,
    // Dispatches the thread's waiting messages, as a demo's nag loop does.
    kPumpsMessages,
};

// Commits the fault; returns only for kNone, kHandledInside and the misdeeds.
void CommitFault(TestFault fault);
// Loads these modes into the x87 unit and MXCSR; 0 leaves that unit alone.
void LeaveFloatingPointModes(uint16_t x87Control, uint32_t mxcsr);
// Uses an MMX register and returns without EMMS.
void LeaveMmxState();
// Whether the top of the x87 stack is empty, as the ABI wants it at every call.
bool X87StackTopEmpty();
uint16_t CurrentX87Control();
uint32_t CurrentMxcsr();
// Spins in this program's own code until *release is set, at most
// kStallGivesUpMillis.
void SpinUntil(const volatile LONG* release);
// How long a test's stall lasts when nothing ends it: far past any deadline
// a test waits for on a loaded machine, so only a broken watchdog reaches it,
// and the test then fails instead of hanging.
inline constexpr DWORD kStallGivesUpMillis = 60000;
// How the adapter names the fault's exception; null for none.
const char* FaultExceptionName(TestFault fault);
DWORD FaultExceptionCode(TestFault fault);
// Exceptions kHandledInside raised and handled, since the process started.
LONG HandledInsideCount();

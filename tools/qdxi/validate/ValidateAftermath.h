// What a check's child watches once the check's own work is done. A plug-in
// may set going what outlives the call that started it (a thread, a timer, a
// posted message): the child lingers, pumping messages, so that it runs while
// the check still owns the process and a crash then is the check's. The
// threads the plug-in started and left running are named. Process-wide, as
// the crash handler that reads it is.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "CodeLocation.h"

class ValidateAftermath {
public:
    enum class Phase { kWork, kLinger, kTeardown };

    // At least half a second at every strictness, so a thread that faults a
    // moment after a render is caught even at the lowest; longer from there.
    // QDXI_VALIDATE_LINGER_MS (0 to 60000) sets it instead, for runs that
    // know nothing outlives their checks: the project's tests.
    static DWORD LingerMilliseconds(int strictness) noexcept;

    // Before the check's first module: what runs now is not the plug-in's.
    static void Begin() noexcept;
    // The check's work is done: a crash from now on comes after it.
    static void EndWork() noexcept;
    // Dispatches this thread's messages for ms, then ends the lingering.
    static void Linger(DWORD ms);
    // Threads begun since Begin that still run and that the plug-in started,
    // each by where it started.
    static std::vector<CodeLocation> ThreadsLeft();

    // For the crash handler; none of these allocates.
    static Phase CurrentPhase() noexcept;
    static const char* PhaseName(Phase phase) noexcept;
    static DWORD MillisecondsAfterWork() noexcept;
    // The calling thread as a crash line names it ("on a thread the plug-in
    // started"); empty for the check's own thread during its work.
    static void NameThisThread(char* text, size_t capacity) noexcept;
};

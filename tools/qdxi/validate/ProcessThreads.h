// The threads of this process as the system lists them (a Toolhelp
// snapshot), each with the address it started at.
#pragma once

#include <windows.h>

#include <vector>

class ProcessThreads {
public:
    struct Thread {
        DWORD id;
        const void* start;  // null when the system does not say
    };

    // The threads that still run; one that has ended but whose handle is
    // still open is not among them.
    static std::vector<Thread> Running();
    // Where a thread started (its Win32 start address); null when unknown.
    // Allocates nothing, so a crash handler may ask it of its own thread.
    static const void* StartOf(HANDLE thread) noexcept;
};

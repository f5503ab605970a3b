// A semaphore the hostile test instruments release at the places they hang
// in, named in the environment that the processes started from here
// inherit; while it lives, the hostile instruments made from here are armed.
#pragma once

#include <windows.h>

#include <string>

class HostileSignal {
public:
    HostileSignal();
    ~HostileSignal();
    HostileSignal(const HostileSignal&) = delete;
    HostileSignal& operator=(const HostileSignal&) = delete;

    // True when count places were reached within the time given.
    bool Reached(int count, DWORD withinMs);

private:
    static inline int next_ = 0;
    std::string name_;
    HANDLE semaphore_ = nullptr;
};

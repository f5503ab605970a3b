// A handler of the host's own, linked at the head of the thread's exception
// chain while it lives (so it must be a local, on the stack): it takes the
// host's own bug, an illegal instruction in HostFault, counts it and steps
// over it, as a host's handler that recovers would. It lets every other
// exception pass.
#pragma once

#include <windows.h>

class HostExceptionFrame {
public:
    HostExceptionFrame();
    ~HostExceptionFrame();
    HostExceptionFrame(const HostExceptionFrame&) = delete;
    HostExceptionFrame& operator=(const HostExceptionFrame&) = delete;

    // How many of the host's faults reached this handler.
    int Seen() const { return seen_; }
    // The host's bug: an illegal instruction in the host's own code.
    static void HostFault();

private:
    static EXCEPTION_DISPOSITION __cdecl Handler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                 void* dispatcher);

    // The registration record: the link and the handler, first.
    void* next_;
    void* handler_;
    int seen_ = 0;
};

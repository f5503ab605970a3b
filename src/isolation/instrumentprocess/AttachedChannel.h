// A module's channel added to a running group's process: the host's side
// copies the section and its events in and names the section on the first
// channel's control lane; a thread of its own then serves it as the main
// thread serves the first (its control lane, the editor's windows, and an
// audio thread), until the module ends. The process goes on after it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "isolation/instrumentprocess/InstrumentServer.h"

class AttachedChannel {
public:
    // Serves the section of that handle value on a new thread, which runs
    // under the calling thread's floating-point modes; false, with the
    // channel's handles closed, when the section is not a channel or no
    // thread starts.
    static bool Start(uint32_t sectionValue, const InstrumentServer::Exports& exports) noexcept;

private:
    static DWORD WINAPI Serve(void* attached);
};

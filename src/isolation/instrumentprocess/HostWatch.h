// A thread of the instrument's process that does nothing but wait for the
// host's process to end, and then ends this one at once: started before
// the adapter or the plug-in is loaded, it runs however the plug-in holds
// the process's other threads (in its constructor, or in a render and a
// save at the same time).
#pragma once

#include <windows.h>

class HostWatch {
public:
    // False when no thread could be started; the lanes' own waits on the
    // host are then all that is left.
    static bool Start(HANDLE hostProcess) noexcept;

private:
    static DWORD WINAPI Watch(void* hostProcess);
};

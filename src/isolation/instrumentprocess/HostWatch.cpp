#include "isolation/instrumentprocess/HostWatch.h"

bool HostWatch::Start(HANDLE hostProcess) noexcept
{
    const HANDLE thread = CreateThread(nullptr, 0, &HostWatch::Watch, hostProcess, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    // Above the plug-in's threads, so a busy plug-in does not delay the end.
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    return true;
}

DWORD WINAPI HostWatch::Watch(void* hostProcess)
{
    // No deadline: the host's end is the one thing waited for. A wait that
    // fails (no such handle) is as good as an end: nobody is left to serve.
    WaitForSingleObject(static_cast<HANDLE>(hostProcess), INFINITE);
    TerminateProcess(GetCurrentProcess(), 1);
    return 0;
}

/* A plug-in's second DLL, as its helper library or its own C runtime:
   a function that loops in this DLL's own code until released, at most 60 s:
   far past what a test waits for, so a broken watchdog fails its test. */
#include <windows.h>

__declspec(dllexport) void QuillHelperSpin(const volatile LONG* release)
{
    const DWORD start = GetTickCount();
    unsigned long turns;
    for (turns = 0; release == NULL || *release == 0; ++turns) {
        /* Seldom enough that the thread is nearly always in this loop. */
        if ((turns & 0xFFFFF) == 0 && GetTickCount() - start > 60000) return;
    }
}

/* A DLL whose entry function holds the loader lock: at its load it sets the
   named event QuillTestEntryHolds, then waits, at most 120 s (past every
   bound of the test that loads it), for QuillTestEntryRelease. Any module
   lookup in the process waits meanwhile. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE holds = OpenEventA(EVENT_MODIFY_STATE, FALSE, "QuillTestEntryHolds");
        HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, "QuillTestEntryRelease");
        if (holds != NULL) SetEvent(holds);
        if (release != NULL) WaitForSingleObject(release, 120000);
        if (holds != NULL) CloseHandle(holds);
        if (release != NULL) CloseHandle(release);
    }
    return TRUE;
}

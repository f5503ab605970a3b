/* A plug-in's second DLL, as its helper library or its own C runtime.
   For the watchdog:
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

/* Subclasses the first window of that class (the host's) from whatever
   thread calls it, through this DLL's own imports: the procedure writes to
   address 0x10 at faultMessage and posts a quit at quitMessage. */
static WNDPROC g_below = NULL;
static UINT g_faultMessage = 0;
static UINT g_quitMessage = 0;

static LRESULT CALLBACK HelperSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == g_faultMessage) {
        /* Through a pointer the compiler cannot see, so the write is made. */
        volatile int* volatile target = (volatile int*)(ULONG_PTR)0x10;
        *target = 1;
    }
    if (message == g_quitMessage) {
        PostQuitMessage(7);
        return 0;
    }
    return CallWindowProcA(g_below, window, message, wParam, lParam);
}

__declspec(dllexport) BOOL QuillHelperSubclass(const char* className, UINT faultMessage, UINT quitMessage)
{
    HWND window = FindWindowA(className, NULL);
    if (window == NULL) return FALSE;
    g_faultMessage = faultMessage;
    g_quitMessage = quitMessage;
    g_below = (WNDPROC)SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)&HelperSubclass);
    return g_below != NULL;
}

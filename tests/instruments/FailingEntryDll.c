/* An instrument's DLL whose entry function fails the load, as one does
   that cannot find what it needs at start: the loader reports error 1114. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}

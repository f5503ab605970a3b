// The library's entry function: keeps the instance handle and registers the
// editor window class. It runs under the loader lock, so it does nothing that
// could wait on another thread, and it never fails the load.
#include <windows.h>

#include "UnloadableRuntime.h"
#include "containment/kept/AdapterLifetime.h"
#include "editor/EditorWindowProc.h"
#include "containment/AdapterImage.h"
#include "editor/EditorWindowClass.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH) {
        UnloadableRuntime::Detaching(reserved);
        return TRUE;
    }
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    SetLibraryInstance(instance);
    AdapterLifetime::Attach(instance);

    WNDCLASSA windowClass = {};
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = EditorWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kEditorWindowClass;
    // A failure here is not reported: the editor then simply cannot open.
    RegisterClassA(&windowClass);
    return TRUE;
}

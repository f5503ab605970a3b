// The library's entry function: keeps the instance handle and registers the
// editor window class. It runs under the loader lock, so it does nothing that
// could wait on another thread, and it never fails the load.
#include <windows.h>

#include "editor/EditorWindowProc.h"
#include "editor/Globals.h"

// The C++ runtime exports it for leak checkers; no header declares it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // Unloaded while the process goes on: the C++ runtime's emergency
    // exception arena, allocated when the library loaded, is given back.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        __gnu_cxx::__freeres();
        return TRUE;
    }
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    SetLibraryInstance(instance);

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

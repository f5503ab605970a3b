/*
 * Passes each message to the system's ANSI default handling, keeping no state.
 */
#include "editor/EditorWindowProc.h"

LRESULT CALLBACK EditorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

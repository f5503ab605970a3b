#pragma once

#include <windows.h>

// The editor window does no work of its own: the page's child window does it.
LRESULT CALLBACK EditorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

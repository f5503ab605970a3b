// Process-wide values the entry function sets at load.
#pragma once

#include <windows.h>

// The library's instance handle, kept at process attach; the editor creates
// its windows with it.
HINSTANCE LibraryInstance();
void SetLibraryInstance(HINSTANCE instance);

// The editor windows' class, registered at load and never unregistered.
inline constexpr char kEditorWindowClass[] = "QuillDXiGUIWnd1";

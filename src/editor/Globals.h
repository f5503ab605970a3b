// Process-wide values the entry function sets at load.
#pragma once

#include <windows.h>

// The library's instance handle, kept at process attach; the editor creates
// its windows with it.
HINSTANCE LibraryInstance();
void SetLibraryInstance(HINSTANCE instance);

// The editor windows' class, registered at load and never unregistered.
inline constexpr char kEditorWindowClass[] = "QuillDXiGUIWnd1";

// WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, and not visible:
// the host decides when the editor shows.
inline constexpr DWORD kEditorStyle = 0x46010000;
static_assert(kEditorStyle == (WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP), "editor window style");

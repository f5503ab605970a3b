// The window class and style of the editor windows the adapter hands the host.
#pragma once

#include <windows.h>

// Registered at load and never unregistered.
inline constexpr char kEditorWindowClass[] = "QuillDXiGUIWnd1";

// WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, and not visible:
// the host decides when the editor shows.
inline constexpr DWORD kEditorStyle = 0x46010000;
static_assert(kEditorStyle == (WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP), "editor window style");

// The instrument's property page as the module's editor, in a child window of
// a host window. The module's slots 20 to 22 call these.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <strmif.h>

#include <cstdint>

#include "ComPtr.h"

class PluginWindows;
class PluginGuard;

// Every call into the plug-in and its page goes through the module's guard.

// Whether the plug-in lists a page of that index.
bool HasEditorPage(IBaseFilter* filter, uint32_t index, PluginGuard& guard) noexcept;

// Shows page `index` in a new hidden child window of parent; the page is kept
// in editorPage, and its code is adopted by windows before it runs. Null when
// there is no such page or it cannot be made.
HWND OpenEditor(IBaseFilter* filter, uint32_t index, HWND parent, IPropertyPageSite* site,
                ComPtr<IPropertyPage>& editorPage, PluginGuard& guard, PluginWindows& windows) noexcept;

// Deactivates and gives back the open page, if any; a faulted plug-in's page
// is only given back. The window stays: it is the host's.
void CloseEditor(ComPtr<IPropertyPage>& editorPage, PluginGuard& guard) noexcept;

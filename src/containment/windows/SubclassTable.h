// The comctl32 subclasses plug-ins set, each registered with ours in its
// place, for every module at once: a stand-in finds the entry from the
// window, the plug-in's procedure and its id, whoever asks. Its lock is a
// leaf: nothing else is taken while it is held.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <vector>

class PluginWindows;

struct SubclassRecord {
    PluginWindows* owner;
    HWND window;
    SUBCLASSPROC proc;
    UINT_PTR id;
    DWORD_PTR data;
};

class SubclassTable {
public:
    static SubclassRecord* Find(HWND window, SUBCLASSPROC proc, UINT_PTR id) noexcept;
    // False when there was no memory for it.
    static bool Add(std::unique_ptr<SubclassRecord> entry) noexcept;
    // Frees the entry, if the table still holds it.
    static void Remove(SubclassRecord* entry) noexcept;
    // The module's entries, out of the table and the caller's to free.
    static std::vector<std::unique_ptr<SubclassRecord>> TakeAll(const PluginWindows* owner) noexcept;
    // The module's entries as they are now, still the table's.
    static std::vector<SubclassRecord*> Of(const PluginWindows* owner) noexcept;
};

// The modules whose windows are watched, and the one answer to whose code a
// window procedure, a timer or a hook procedure is: the module whose guarded
// call runs on the thread, unless the code lies in the image of another
// module's plug-in, which is then that module's (a culprit's window made
// inside another plug-in's loop is the culprit's); code in a DLL of a
// plug-in's folder (its helper) counts as that plug-in's.
//
// Locks of the window side, in the order they may be taken: none nests.
// This list's lock, PluginWindows' own list of its windows, WindowTable's,
// SubclassTable's, CreationHooks', PluginTimers', PluginHooks',
// WindowStandIns' and PluginImports' are each taken alone and let go before any other is
// taken or any procedure of the plug-in's or the host's runs.
#pragma once

#include <windows.h>

#include <vector>

class PluginWindows;
class PluginGuard;

class WatchedModules {
public:
    static void Add(PluginWindows* windows, const PluginGuard* guard) noexcept;
    // Out of the list: the images it adopted, to be given back, and the
    // threads it was watched on.
    struct Removed {
        std::vector<HMODULE> images;
        std::vector<DWORD> threads;
    };
    static Removed Remove(PluginWindows* windows) noexcept;
    // Whether image (a module's base) or thread was new to the module.
    static bool AddImage(PluginWindows* windows, HMODULE image) noexcept;
    static bool AddThread(PluginWindows* windows, DWORD thread) noexcept;
    static bool WatchesThread(const PluginWindows* windows, DWORD thread) noexcept;

    // The module whose guarded call runs on this thread (not on the host's
    // behalf inside it), or null.
    static PluginWindows* Calling() noexcept;
    // The module whose code lies at address, by the rule above; null when
    // no module is calling and no plug-in's image holds it.
    static PluginWindows* OwnerOfCode(const void* address) noexcept;
};

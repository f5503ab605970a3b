// Points the import tables of a plug-in's module, and of the DLLs loaded
// from its own folder (a helper DLL of its own, its own C runtime), at the
// adapter's stand-ins for a few platform functions, so the calls their code
// makes to them come to the adapter first. Counted per module and table: two
// modules of one plug-in DLL share the patch, and the last to go puts the
// platform's functions back (before the adapter, whose code the entries
// name, can be unloaded). A DLL of that folder loaded later is patched once
// the stand-in of the load that brought it has returned (NoteLoaded).
#pragma once

#include <windows.h>

#include <cstddef>

class PluginImports {
public:
    // One imported function: where the platform's lies, and ours.
    struct Replacement {
        const void* platform;
        const void* ours;
    };

    // Patches the import entries of module and of the DLLs already loaded
    // from its folder that hold a platform address of the table; a module
    // already patched with that table is only counted again.
    static void Patch(HMODULE module, const Replacement* table, size_t count) noexcept;
    // Counts one use off; the last one puts back every entry still ours.
    static void Unpatch(HMODULE module, const Replacement* table, size_t count) noexcept;
    // A DLL was loaded: when it lies in a patched plug-in's folder, it gets
    // that plug-in's stand-ins too. Never under the loader lock's callers'
    // feet: the module's name is read before the lock is taken.
    static void NoteLoaded(HMODULE module) noexcept;
    // The plug-in modules whose patch took in dll as a DLL of their folder,
    // at most capacity of them into plugins; their number.
    static size_t PatchedAlongWith(HMODULE dll, HMODULE* plugins, size_t capacity) noexcept;

    // Every import entry of module holding a platform address of the table
    // becomes ours (install), or ours the platform's again; the number of
    // entries rewritten. Uncounted: for a caller that keeps its own count of
    // uses (the validator's call counter). The module is one the loader
    // mapped, whose headers it has read already.
    static size_t Rewrite(HMODULE module, const Replacement* table, size_t count, bool install) noexcept;
};

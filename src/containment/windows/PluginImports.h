// Points the import table of a plug-in's module at the adapter's stand-ins
// for a few window functions, so the calls its code makes to them come to
// the adapter first. Counted per module: two modules of one plug-in DLL
// share the patch, and the last to go puts the platform's functions back
// (before the adapter, whose code the entries name, can be unloaded).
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

    // Patches module's import entries that hold a platform address of the
    // table; a module already patched is only counted again.
    static void Patch(HMODULE module, const Replacement* table, size_t count) noexcept;
    // Counts one use off; the last one puts back every entry still ours.
    static void Unpatch(HMODULE module, const Replacement* table, size_t count) noexcept;

private:
    // Every entry holding `from` becomes `to`; the table lies in a module the
    // loader mapped, whose headers it has read already.
    static void Rewrite(HMODULE module, const Replacement* table, size_t count, bool install) noexcept;
};

// Counts the calls a plug-in's own code makes, on the host's audio thread,
// into allocators, sleeps, waits and the registry: each of them may block
// for longer than a block lasts. Its DLL's import table is pointed at
// counting stand-ins that pass each call on, as the adapter's window
// stand-ins are; what its code reaches another way (a function found by
// GetProcAddress, a C runtime's own calls) is not seen.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ValidateImportCounter {
public:
    // Patches module's import entries; null patches nothing.
    explicit ValidateImportCounter(HMODULE module);
    // Puts every entry back.
    ~ValidateImportCounter();
    ValidateImportCounter(const ValidateImportCounter&) = delete;
    ValidateImportCounter& operator=(const ValidateImportCounter&) = delete;

    // Calls on the calling thread count from Begin to End: around an audio call.
    static void Begin();
    static void End();

    // Whether any entry was patched: the module imports one of the functions.
    bool Patched() const { return patched_ > 0; }
    // "12 HeapAlloc, 2 RegOpenKeyExW" of the calls counted; empty when none.
    static std::string Counted();
    static long Total();

private:
    void Rewrite(bool install);
    HMODULE module_;
    int patched_ = 0;
};

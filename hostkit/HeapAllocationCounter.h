// Counts heap allocations made on the counting thread while counting is on,
// whichever module makes them: every C runtime's malloc and operator new and
// COM task memory end in ntdll's RtlAllocateHeap, which carries a hot-patch
// prologue (a two-byte no-op behind five bytes of padding). The counter
// patches that entry to pass through a counting function. Reallocations
// are not seen (that entry has no such prologue here).
#pragma once

#include <windows.h>

class HeapAllocationCounter {
public:
    // Whether the entry has the expected prologue and was patched.
    static bool Install() noexcept;
    // Puts the original first instruction back.
    static void Uninstall() noexcept;

    static void Start() noexcept;
    static long Stop() noexcept;
};

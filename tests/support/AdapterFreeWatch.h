// Sees every block the adapter gives back to its C runtime, through its
// import of msvcrt's free, so a test can tell whether it ever frees memory
// that is no heap block: an address on the calling thread's stack. Such
// frees are counted and not passed on; all others are.
#pragma once

#include <windows.h>

class AdapterFreeWatch {
public:
    explicit AdapterFreeWatch(HMODULE adapter);
    ~AdapterFreeWatch();
    AdapterFreeWatch(const AdapterFreeWatch&) = delete;
    AdapterFreeWatch& operator=(const AdapterFreeWatch&) = delete;

    // Whether the import was found and redirected.
    bool Watching() const { return slot_ != nullptr; }
    static long StackFrees();

private:
    void** slot_ = nullptr;
};

// Whether p is the start of a live block of one of the process's heaps.
bool HeapBlockLive(const void* p);
// Whether every heap of the process passes the heap's own whole check.
bool HeapsValid();

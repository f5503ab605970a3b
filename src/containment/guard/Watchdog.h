// The audio path's watchdog: one thread per process, there only while some
// module is watched. An audio-path call (PluginGuard::WatchedCall) that has
// not returned after kStuckCallMillis while its thread runs code that is
// neither the platform's (the Windows folder's DLLs) nor the adapter's nor
// the host's is made to raise where it is, so its guard ends it as a fault:
// the plug-in's DLL, a second DLL of its own, its C runtime. A thread waiting
// in the platform's code, which may hold a loader or heap lock, is never
// touched, only reported; one that keeps coming back into the plug-in's
// code between platform calls is caught as it returns there. The thread holds a
// reference on the library and gives it back as it leaves, so it neither
// keeps the library loaded nor runs in it once unloaded.
#pragma once

#include <cstdint>

class PluginGuard;

class Watchdog {
public:
    // From the first watched guard on the thread runs; Unwatch of the last
    // one ends it and waits for it to be gone. Both on the host's threads,
    // never under the loader lock.
    static void Watch(PluginGuard& guard) noexcept;
    static void Unwatch(PluginGuard& guard) noexcept;

private:
    static unsigned long __stdcall Run(void* parameter) noexcept;
    static void Look() noexcept;
    static void Inspect(PluginGuard& guard, long sequence) noexcept;
    static void SetTrap(PluginGuard& guard, void* thread, long sequence, const struct _CONTEXT& seen) noexcept;
    static bool Endable(const PluginGuard& guard, uintptr_t address, uintptr_t& base, uintptr_t& end) noexcept;
    static void Start() noexcept;
    static void Stop() noexcept;
};

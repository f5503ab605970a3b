// What code an address is, found without the loader lock: the memory's own
// description (VirtualQuery) and the file its image was mapped from. Any
// module lookup by address or name (GetModuleHandleEx, GetModuleFileName)
// waits for the loader lock, which a plug-in's DllMain on another thread
// may hold for ever; the fault texts, the watchdog and the exports that
// describe a module use these instead.
#pragma once

#include <cstddef>
#include <cstdint>

class CodeAddress {
public:
    // The image holding address: its base and end, from its own headers;
    // false outside any image.
    static bool ImageOf(uintptr_t address, uintptr_t& base, uintptr_t& end) noexcept;
    // The file name (no folder) of the image holding address into name, cut
    // to capacity and terminated, and the offset into it; false outside any image.
    static bool Name(uintptr_t address, char* name, size_t capacity, uintptr_t& offset) noexcept;
    // Whether address lies in an image mapped from the Windows folder: the
    // platform's code, which may hold a loader or heap lock.
    static bool IsPlatform(uintptr_t address) noexcept;
    // Whether address is code that could be running: an image's, or
    // executable memory of the process's own.
    static bool IsCode(uintptr_t address) noexcept;
    // The memory region address lies in, as the system describes it.
    static bool RegionOf(uintptr_t address, uintptr_t& base, uintptr_t& end) noexcept;
};

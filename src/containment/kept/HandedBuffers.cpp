#include "containment/kept/HandedBuffers.h"

#include <windows.h>

#include <cstdint>

namespace {

// One reservation's granularity: smaller pieces are cut from a region of
// this size, so a module's buffers cost their own size, not 64 KB each.
constexpr size_t kRegionBytes = 64 * 1024;
constexpr size_t kAlign = 16;

// Guards the region being cut; taken at a module's making, never on the
// audio path.
SRWLOCK g_lock = SRWLOCK_INIT;
uint8_t* g_next = nullptr;  // in the region being cut
size_t g_left = 0;          // bytes of it not yet handed out

}  // namespace

float* HandedBuffers::TakeFloats(size_t values) noexcept
{
    if (values == 0 || values > (SIZE_MAX - kAlign) / sizeof(float)) return nullptr;
    const size_t bytes = (values * sizeof(float) + kAlign - 1) / kAlign * kAlign;
    if (bytes > kRegionBytes / 4) {
        // Large ones get a region of their own; committed pages are zeroed.
        void* const own = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        return static_cast<float*>(own);
    }
    AcquireSRWLockExclusive(&g_lock);
    if (g_left < bytes) {
        // The rest of the old region stays unused: nobody else is ever handed it.
        void* const region = VirtualAlloc(nullptr, kRegionBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (region == nullptr) {
            ReleaseSRWLockExclusive(&g_lock);
            return nullptr;
        }
        g_next = static_cast<uint8_t*>(region);
        g_left = kRegionBytes;
    }
    float* const taken = reinterpret_cast<float*>(g_next);
    g_next += bytes;
    g_left -= bytes;
    ReleaseSRWLockExclusive(&g_lock);
    return taken;
}

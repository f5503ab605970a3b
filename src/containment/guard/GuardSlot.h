// The thread's innermost guarded call, in a TLS slot of the guard's own: the
// guard finds its frame there after the plug-in returns, since no register
// the plug-in could have changed can be trusted. The index is taken when the
// library loads and given back when it unloads.
#pragma once

#include <windows.h>

#include <cstdint>

// The slot's TLS index, kNone without one; the guard's assembly reads it too.
extern "C" uint32_t quillGuardSlot;

class GuardSlot {
public:
    // No index could be had: the guard then finds its frame through the
    // frame pointer.
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    // The slots the thread block holds itself (TlsSlots at fs:0xE10).
    static constexpr uint32_t kDirectSlots = 64;

    GuardSlot() noexcept;
    ~GuardSlot();
    GuardSlot(const GuardSlot&) = delete;
    GuardSlot& operator=(const GuardSlot&) = delete;

    // The first 64 slots are read straight from the thread block, which
    // costs no call and leaves the thread's last error alone.
    static void* Get() noexcept
    {
        const uint32_t index = quillGuardSlot;
        if (index < kDirectSlots) {
            void* value;
            asm volatile("movl %%fs:0xE10(,%1,4), %0" : "=r"(value) : "r"(index));
            return value;
        }
        return index == kNone ? nullptr : TlsGetValue(index);
    }
    static void Set(void* value) noexcept
    {
        const uint32_t index = quillGuardSlot;
        if (index < kDirectSlots) {
            asm volatile("movl %0, %%fs:0xE10(,%1,4)" : : "r"(value), "r"(index) : "memory");
        } else if (index != kNone) {
            TlsSetValue(index, value);
        }
    }

};

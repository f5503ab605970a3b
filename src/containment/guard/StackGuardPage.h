// The thread's stack after an overflow the guard caught: the overflow used
// up the stack's guard page, which is set again so the next overflow is
// caught too.
#pragma once

#include <cstdint>

class StackGuardPage {
public:
    // The current thread's stack: its reservation's base and its top.
    static void Bounds(uintptr_t& bottom, uintptr_t& top) noexcept;
    // Sets the guard page again, low on the stack, with spare committed pages
    // below it for the next overflow's dispatch; nothing when it is armed.
    static void Rearm() noexcept;
};

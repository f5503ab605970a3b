// Keeps a fault reaching the guard while a plug-in has the thread block's
// stack bounds moved (running on a coroutine's or fiber's stack of its own).
// The platform's dispatcher takes every frame outside the bounds for invalid
// and stops at the first one, before the guard's frame on the thread's own
// stack: a vectored handler, which runs before any frame's, widens the bounds
// to take in the guard's frame too. Only while a guarded call is on the
// thread and its frame lies outside them; the guard puts the bounds back as
// they were at the call once it has the fault.
#pragma once

#include <windows.h>

class StackBoundsKeeper {
public:
    StackBoundsKeeper() noexcept;
    ~StackBoundsKeeper();
    StackBoundsKeeper(const StackBoundsKeeper&) = delete;
    StackBoundsKeeper& operator=(const StackBoundsKeeper&) = delete;

private:
    static LONG CALLBACK Widen(EXCEPTION_POINTERS* exception);

    void* handler_;
};

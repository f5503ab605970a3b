// The reference count of an object a holder of the adapter's (a module, a
// pool) hands to a plug-in: the last reference is the holder's while it
// holds it, so a Release once too many from the plug-in changes nothing and
// frees nothing under the holder. Safe on any thread: a plug-in may give
// back what it kept from a thread of its own.
#pragma once

#include <windows.h>

class HeldCount {
public:
    LONG AddRef() noexcept { return InterlockedIncrement(&count_); }
    // The count after; 0: the object is to end.
    LONG Release() noexcept
    {
        for (;;) {
            const LONG count = count_;
            if (count <= 1 && held_ != 0) return count;
            if (InterlockedCompareExchange(&count_, count - 1, count) == count) return count - 1;
        }
    }
    // The holder gives back its reference: the count after, as Release.
    LONG LetGo() noexcept
    {
        InterlockedExchange(&held_, 0);
        return Release();
    }
    // More than the holder's own reference: the plug-in counts the object.
    bool CountedByOthers() const noexcept { return count_ > 1; }

private:
    volatile LONG count_ = 1;  // the holder's
    volatile LONG held_ = 1;
};

// Which host calls into one module are in flight, and on which threads, so
// a slot that arrives while a call into the same module is on the stack (the
// host ends it, renders it or plays notes on it from inside the plug-in's
// own message loop) never frees or reuses what that call holds: a render or
// note block that re-enters answers silence, and an end waits for the last
// call in flight to return and is carried out there, the host's slot
// returning at once.
#pragma once

#include <windows.h>

#include <cstdint>

class ReentryGuard {
public:
    ReentryGuard() = default;
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;

    // This thread enters a call into the module.
    void Enter() noexcept;
    // This thread leaves it; true, with the end's flags, when this was the
    // last call in flight and an end waits for it: the caller ends the module.
    bool Leave(uint32_t& endFlags) noexcept;
    // Whether a call into the module is on this thread's stack.
    bool OnThisThread() const noexcept;
    // The host asks for the end: false when no call is in flight (end it
    // now), true when the last call to return carries it out.
    bool DeferEnd(uint32_t flags) noexcept;
    // Whether the host has asked for the end: later slots answer defaults.
    bool EndAsked() const noexcept { return endAsked_ != 0; }

private:
    // The threads with a call in flight; a host calls one module from few.
    // An entry is claimed by its thread and its depth only that thread
    // changes; with every entry taken a thread's re-entry goes unseen.
    struct ThreadCalls {
        volatile DWORD thread;
        LONG depth;
    };
    static constexpr int kThreads = 8;
    ThreadCalls* Find(DWORD thread) noexcept;
    bool ClaimEnd() noexcept { return InterlockedCompareExchange(&endClaimed_, 1, 0) == 0; }

    ThreadCalls threads_[kThreads] = {};
    volatile LONG inFlight_ = 0;
    volatile LONG endAsked_ = 0;
    volatile LONG endClaimed_ = 0;
    volatile uint32_t endFlags_ = 0;
};

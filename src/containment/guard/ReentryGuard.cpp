#include "containment/guard/ReentryGuard.h"

namespace {

// The thread block's ClientId.UniqueThread: GetCurrentThreadId's call costs
// as much again on the audio path.
DWORD CurrentThread() noexcept
{
    DWORD id;
    asm("movl %%fs:0x24, %0" : "=r"(id));
    return id;
}

}  // namespace

ReentryGuard::ThreadCalls* ReentryGuard::Find(DWORD thread) noexcept
{
    for (ThreadCalls& entry : threads_) {
        if (entry.thread == thread) return &entry;
    }
    return nullptr;
}

void ReentryGuard::Enter() noexcept
{
    InterlockedIncrement(&inFlight_);
    const DWORD self = CurrentThread();
    ThreadCalls* entry = Find(self);
    for (int i = 0; entry == nullptr && i < kThreads; ++i) {
        if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&threads_[i].thread), static_cast<LONG>(self), 0) == 0) {
            entry = &threads_[i];
        }
    }
    if (entry != nullptr) ++entry->depth;
}

bool ReentryGuard::Leave(uint32_t& endFlags) noexcept
{
    if (ThreadCalls* entry = Find(CurrentThread())) {
        if (--entry->depth == 0) InterlockedExchange(reinterpret_cast<volatile LONG*>(&entry->thread), 0);
    }
    // The flags are written before the end is asked, and read after.
    if (InterlockedDecrement(&inFlight_) == 0 && endAsked_ != 0 && ClaimEnd()) {
        endFlags = endFlags_;
        return true;
    }
    return false;
}

bool ReentryGuard::OnThisThread() const noexcept
{
    const DWORD self = CurrentThread();
    for (const ThreadCalls& entry : threads_) {
        if (entry.thread == self) return entry.depth > 0;
    }
    return false;
}

bool ReentryGuard::DeferEnd(uint32_t flags) noexcept
{
    endFlags_ = flags;
    InterlockedExchange(&endAsked_, 1);
    // No call in flight: ended now, unless a call that just left claimed it.
    if (inFlight_ == 0 && ClaimEnd()) return false;
    return true;
}

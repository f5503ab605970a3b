#include "containment/windows/PluginTimers.h"

#include <algorithm>
#include <vector>

#include "containment/guard/HostThreadState.h"
#include "containment/guard/PluginGuard.h"
#include "containment/windows/PluginWindows.h"
#include "containment/windows/WatchedModules.h"

namespace {

// A timer of the plug-in's: with no window, the platform names it by the
// id it chose, on the thread that set it.
struct TimerRecord {
    PluginWindows* owner;  // null once its module let go
    HWND window;
    UINT_PTR id;
    DWORD thread;
    TIMERPROC proc;
};

// Plain globals: a function-local static would cost the runtime's guard
// lock, a handle the library never gives back. A leaf lock, never held
// while the platform or the plug-in runs.
SRWLOCK g_timersLock = SRWLOCK_INIT;
std::vector<TimerRecord> g_timers;  // under g_timersLock

class TimersLock {
public:
    TimersLock() noexcept { AcquireSRWLockExclusive(&g_timersLock); }
    ~TimersLock() { ReleaseSRWLockExclusive(&g_timersLock); }
    TimersLock(const TimersLock&) = delete;
    TimersLock& operator=(const TimersLock&) = delete;
};

bool Names(const TimerRecord& timer, HWND window, UINT_PTR id, DWORD thread) noexcept
{
    return timer.window == window && timer.id == id && (window != nullptr || timer.thread == thread);
}

std::vector<TimerRecord>::iterator Find(HWND window, UINT_PTR id, DWORD thread) noexcept
{
    return std::find_if(g_timers.begin(), g_timers.end(),
                        [&](const TimerRecord& t) { return Names(t, window, id, thread); });
}

void Erase(HWND window, UINT_PTR id, DWORD thread) noexcept
{
    const TimersLock lock;
    const auto found = Find(window, id, thread);
    if (found != g_timers.end()) g_timers.erase(found);
}

}  // namespace

const void* PluginTimers::SetTimerStandIn() noexcept
{
    return reinterpret_cast<const void*>(&SetTimerInstead);
}

const void* PluginTimers::KillTimerStandIn() noexcept
{
    return reinterpret_cast<const void*>(&KillTimerInstead);
}

UINT_PTR WINAPI PluginTimers::SetTimerInstead(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    PluginWindows* const owner =
        proc != nullptr ? WatchedModules::OwnerOfCode(reinterpret_cast<const void*>(proc)) : nullptr;
    if (owner == nullptr) return ::SetTimer(window, id, elapse, proc);
    const DWORD thread = GetCurrentThreadId();
    const UINT_PTR set = ::SetTimer(window, id, elapse, &GuardedTimerProc);
    if (set == 0) return 0;
    // With a window the timer is the id given; without, the one returned.
    const UINT_PTR named = window != nullptr ? id : set;
    const TimersLock lock;
    const auto found = Find(window, named, thread);
    if (found != g_timers.end()) {
        found->owner = owner;
        found->proc = proc;
        return set;
    }
    try {
        g_timers.push_back({owner, window, named, thread, proc});
    } catch (...) {
        // No record: the timer must not fire into nothing of ours.
        ::KillTimer(window, named);
        return 0;
    }
    return set;
}

BOOL WINAPI PluginTimers::KillTimerInstead(HWND window, UINT_PTR id)
{
    Erase(window, id, GetCurrentThreadId());
    return ::KillTimer(window, id);
}

void CALLBACK PluginTimers::GuardedTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time)
{
    const DWORD thread = GetCurrentThreadId();
    PluginWindows* owner = nullptr;
    TIMERPROC proc = nullptr;
    {
        const TimersLock lock;
        const auto found = Find(window, id, thread);
        if (found != g_timers.end()) {
            owner = found->owner;
            proc = found->proc;
        }
    }
    PluginGuard* const guard = owner != nullptr ? &owner->Guard() : nullptr;
    if (guard == nullptr || guard->Faulted()) {
        // Its module is gone or faulted: the timer goes too, here on its thread.
        ::KillTimer(window, id);
        Erase(window, id, thread);
        return;
    }
    {
        const HostThreadState state(HostThreadState::Around::kProcedure, guard, "a timer procedure");
        guard->Call("a timer procedure", [&] { proc(window, message, id, time); });
    }
    if (guard->Faulted()) {
        ::KillTimer(window, id);
        Erase(window, id, thread);
    }
}

void PluginTimers::LetGo(PluginWindows* owner) noexcept
{
    const DWORD thread = GetCurrentThreadId();
    std::vector<TimerRecord> mine;
    {
        const TimersLock lock;
        for (TimerRecord& timer : g_timers) {
            if (timer.owner != owner) continue;
            if (timer.window == nullptr && timer.thread != thread) {
                timer.owner = nullptr;  // killed on its own thread as it fires
                continue;
            }
            try {
                mine.push_back(timer);
            } catch (...) {
                timer.owner = nullptr;
                continue;
            }
            timer.owner = nullptr;
        }
    }
    for (const TimerRecord& timer : mine) {
        if (::KillTimer(timer.window, timer.id)) Erase(timer.window, timer.id, timer.thread);
    }
}

#include "containment/windows/PluginHooks.h"

#include <array>
#include <utility>

#include "containment/guard/HostThreadState.h"
#include "containment/guard/PluginGuard.h"
#include "containment/windows/PluginWindows.h"
#include "containment/windows/WatchedModules.h"

namespace {

// A hook procedure has no context of its own, so each guarded hook takes one
// of a pool of procedures of ours, each knowing its slot. Past the pool a
// plug-in's hook is set as it asked, unguarded, and still taken off with
// its module.
constexpr int kSlots = 32;

struct HookRecord {
    PluginWindows* owner;  // null: a free slot (guarded) or entry
    HHOOK hook;
    HOOKPROC proc;        // null for a hook set as the plug-in asked
};

// Plain globals: a function-local static would cost the runtime's guard
// lock, a handle the library never gives back. A leaf lock, never held
// while the platform or the plug-in runs.
SRWLOCK g_hooksLock = SRWLOCK_INIT;
HookRecord g_slots[kSlots] = {};      // under g_hooksLock
HookRecord g_unguarded[kSlots] = {};  // under g_hooksLock

class HooksLock {
public:
    HooksLock() noexcept { AcquireSRWLockExclusive(&g_hooksLock); }
    ~HooksLock() { ReleaseSRWLockExclusive(&g_hooksLock); }
    HooksLock(const HooksLock&) = delete;
    HooksLock& operator=(const HooksLock&) = delete;
};

using HookProcedure = LRESULT(CALLBACK*)(int, WPARAM, LPARAM);

template <int... N>
constexpr auto MakePool(std::integer_sequence<int, N...>)
{
    return std::array<HookProcedure, sizeof...(N)>{&PluginHooks::Slot<N>...};
}

// Whether thread belongs to this process: a hook into another's must name
// the plug-in's own DLL and procedure.
bool OfThisProcess(DWORD thread) noexcept
{
    if (thread == GetCurrentThreadId()) return true;
    const HANDLE handle = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread);
    if (handle == nullptr) return false;
    const bool ours = GetProcessIdOfThread(handle) == GetCurrentProcessId();
    CloseHandle(handle);
    return ours;
}

}  // namespace

template <int N>
LRESULT CALLBACK PluginHooks::Slot(int code, WPARAM wParam, LPARAM lParam)
{
    return Run(N, code, wParam, lParam);
}

const void* PluginHooks::SetHookStandIn(bool unicode) noexcept
{
    return unicode ? reinterpret_cast<const void*>(&SetW) : reinterpret_cast<const void*>(&SetA);
}

const void* PluginHooks::UnhookStandIn() noexcept
{
    return reinterpret_cast<const void*>(&Unhook);
}

HHOOK WINAPI PluginHooks::SetA(int type, HOOKPROC proc, HINSTANCE instance, DWORD thread)
{
    return Set(type, proc, instance, thread, false, __builtin_return_address(0));
}

HHOOK WINAPI PluginHooks::SetW(int type, HOOKPROC proc, HINSTANCE instance, DWORD thread)
{
    return Set(type, proc, instance, thread, true, __builtin_return_address(0));
}

HHOOK PluginHooks::Set(int type, HOOKPROC proc, HINSTANCE instance, DWORD thread, bool unicode,
                       const void* caller) noexcept
{
    const auto platform = [&](HOOKPROC procedure, HINSTANCE module) {
        return unicode ? ::SetWindowsHookExW(type, procedure, module, thread)
                       : ::SetWindowsHookExA(type, procedure, module, thread);
    };
    PluginWindows* const owner =
        proc != nullptr ? WatchedModules::OwnerOfCode(reinterpret_cast<const void*>(proc)) : nullptr;
    if (owner == nullptr) {
        // A procedure of no module's, from a module's code: its own still.
        PluginWindows* const callerOwner = WatchedModules::OwnerOfCode(caller);
        const HHOOK hook = platform(proc, instance);
        if (hook == nullptr || callerOwner == nullptr) return hook;
        const HooksLock lock;
        for (HookRecord& entry : g_unguarded) {
            if (entry.owner == nullptr) {
                entry = {callerOwner, hook, nullptr};
                break;
            }
        }
        return hook;
    }
    static const auto pool = MakePool(std::make_integer_sequence<int, kSlots>{});
    int slot = -1;
    if (thread != 0 && OfThisProcess(thread)) {
        const HooksLock lock;
        for (int i = 0; i < kSlots; ++i) {
            if (g_slots[i].owner == nullptr && g_slots[i].hook == nullptr) {
                g_slots[i] = {owner, nullptr, proc};  // claimed; the hook comes below
                slot = i;
                break;
            }
        }
    }
    if (slot < 0) {
        const HHOOK hook = platform(proc, instance);
        if (hook == nullptr) return nullptr;
        const HooksLock lock;
        for (HookRecord& entry : g_unguarded) {
            if (entry.owner == nullptr) {
                entry = {owner, hook, nullptr};
                break;
            }
        }
        return hook;
    }
    // Ours lies in the adapter, a module of this process: no module handle.
    const HHOOK hook = platform(pool[static_cast<size_t>(slot)], nullptr);
    bool ended = false;
    {
        const HooksLock lock;
        if (hook == nullptr || g_slots[slot].owner != owner) {
            ended = hook != nullptr;  // its module let go meanwhile
            if (g_slots[slot].owner == owner) g_slots[slot] = {};
        } else {
            g_slots[slot].hook = hook;
        }
    }
    if (ended) {
        ::UnhookWindowsHookEx(hook);
        return nullptr;
    }
    return hook;
}

BOOL WINAPI PluginHooks::Unhook(HHOOK hook)
{
    if (hook != nullptr) {
        const HooksLock lock;
        for (HookRecord& entry : g_slots) {
            if (entry.hook == hook) entry = {};
        }
        for (HookRecord& entry : g_unguarded) {
            if (entry.hook == hook) entry = {};
        }
    }
    return ::UnhookWindowsHookEx(hook);
}

LRESULT PluginHooks::Run(int slot, int code, WPARAM wParam, LPARAM lParam) noexcept
{
    HookRecord entry;
    {
        const HooksLock lock;
        entry = g_slots[slot];
    }
    PluginGuard* const guard = entry.owner != nullptr ? &entry.owner->Guard() : nullptr;
    if (guard == nullptr || entry.proc == nullptr || guard->Faulted()) {
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    const HOOKPROC proc = entry.proc;
    LRESULT result = 0;
    {
        const HostThreadState state(HostThreadState::Around::kProcedure, guard, "a hook procedure");
        result = guard->Value("a hook procedure", LRESULT{0}, [&] { return proc(code, wParam, lParam); });
    }
    if (!guard->Faulted()) return result;
    // Its procedure is never called again: off now, and on to the next.
    {
        const HooksLock lock;
        if (g_slots[slot].hook == entry.hook) g_slots[slot] = {};
    }
    ::UnhookWindowsHookEx(entry.hook);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void PluginHooks::LetGo(const PluginWindows* owner) noexcept
{
    HHOOK hooks[2 * kSlots] = {};
    int count = 0;
    {
        const HooksLock lock;
        for (HookRecord* table : {g_slots, g_unguarded}) {
            for (int i = 0; i < kSlots; ++i) {
                if (table[i].owner != owner) continue;
                if (table[i].hook != nullptr) hooks[count++] = table[i].hook;
                table[i] = {};  // a slot still being set is let go by its setter
            }
        }
    }
    for (int i = 0; i < count; ++i) ::UnhookWindowsHookEx(hooks[i]);
}

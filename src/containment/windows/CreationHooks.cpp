#include "containment/windows/CreationHooks.h"

#include <algorithm>
#include <vector>

#include "WindowsHook.h"

namespace {

struct ThreadHook {
    DWORD thread;
    int users;
    WindowsHook hook;
};

// Plain globals: a function-local static would cost the runtime's guard
// lock, a handle the library never gives back.
SRWLOCK g_hooksLock = SRWLOCK_INIT;
std::vector<ThreadHook> g_hooks;                       // under g_hooksLock
CreationHooks::Listener volatile g_listener = nullptr;  // set once, before the first hook

class HooksLock {
public:
    HooksLock() noexcept { AcquireSRWLockExclusive(&g_hooksLock); }
    ~HooksLock() { ReleaseSRWLockExclusive(&g_hooksLock); }
    HooksLock(const HooksLock&) = delete;
    HooksLock& operator=(const HooksLock&) = delete;
};

LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam)
{
    const CreationHooks::Listener listener = g_listener;
    if (code == HCBT_CREATEWND && listener != nullptr) {
        const auto* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
        listener(reinterpret_cast<HWND>(wParam),
                 create != nullptr && create->lpcs != nullptr ? create->lpcs->hInstance : nullptr);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void CreationHooks::SetListener(Listener listener) noexcept
{
    g_listener = listener;
}

bool CreationHooks::Use() noexcept
{
    const DWORD thread = GetCurrentThreadId();
    const HooksLock lock;
    const auto hooked =
        std::find_if(g_hooks.begin(), g_hooks.end(), [thread](const ThreadHook& h) { return h.thread == thread; });
    if (hooked != g_hooks.end()) {
        ++hooked->users;
        return true;
    }
    WindowsHook hook(SetWindowsHookExA(WH_CBT, &OnCbt, nullptr, thread));
    if (hook.Get() == nullptr) return false;
    try {
        g_hooks.push_back({thread, 1, std::move(hook)});
    } catch (...) {
        return false;
    }
    return true;
}

void CreationHooks::Unuse(DWORD thread) noexcept
{
    WindowsHook unhooked;  // taken off once the lock is let go
    const HooksLock lock;
    const auto hooked =
        std::find_if(g_hooks.begin(), g_hooks.end(), [thread](const ThreadHook& h) { return h.thread == thread; });
    if (hooked == g_hooks.end() || --hooked->users > 0) return;
    unhooked = std::move(hooked->hook);
    g_hooks.erase(hooked);
}

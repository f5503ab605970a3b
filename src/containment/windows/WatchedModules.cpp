#include "containment/windows/WatchedModules.h"

#include <algorithm>

#include "containment/guard/CodeAddress.h"
#include "containment/guard/PluginGuard.h"
#include "containment/windows/PluginImports.h"

// What marks a host zone on the thread's exception chain.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillHostZoneHandler(EXCEPTION_RECORD* record, void* establisher,
                                                              CONTEXT* context, void* dispatcher);

namespace {

struct Watched {
    PluginWindows* windows;
    const PluginGuard* guard;
    std::vector<HMODULE> images;  // its plug-in's, whose import tables name the stand-ins
    std::vector<DWORD> threads;   // the host threads it is called on
};

// Plain globals: a function-local static would cost the runtime's guard
// lock, a handle the library never gives back.
SRWLOCK g_watchedLock = SRWLOCK_INIT;
std::vector<Watched> g_watched;  // under g_watchedLock

class WatchedLock {
public:
    explicit WatchedLock(bool exclusive = true) noexcept : exclusive_(exclusive)
    {
        if (exclusive_) {
            AcquireSRWLockExclusive(&g_watchedLock);
        } else {
            AcquireSRWLockShared(&g_watchedLock);
        }
    }
    ~WatchedLock()
    {
        if (exclusive_) {
            ReleaseSRWLockExclusive(&g_watchedLock);
        } else {
            ReleaseSRWLockShared(&g_watchedLock);
        }
    }
    WatchedLock(const WatchedLock&) = delete;
    WatchedLock& operator=(const WatchedLock&) = delete;

private:
    const bool exclusive_;
};

Watched* Find(const PluginWindows* windows) noexcept
{
    const auto found =
        std::find_if(g_watched.begin(), g_watched.end(), [windows](const Watched& w) { return w.windows == windows; });
    return found != g_watched.end() ? &*found : nullptr;
}

bool Holds(const Watched& watched, HMODULE image) noexcept
{
    return std::find(watched.images.begin(), watched.images.end(), image) != watched.images.end();
}

// The module that adopted image, calling first; null when none did.
PluginWindows* OwnerOfImage(HMODULE image, PluginWindows* calling) noexcept
{
    const WatchedLock lock(false);
    if (calling != nullptr) {
        const Watched* const watched = Find(calling);
        if (watched != nullptr && Holds(*watched, image)) return calling;
    }
    for (const Watched& watched : g_watched) {
        if (Holds(watched, image)) return watched.windows;
    }
    return nullptr;
}

}  // namespace

void WatchedModules::Add(PluginWindows* windows, const PluginGuard* guard) noexcept
{
    const WatchedLock lock;
    try {
        g_watched.push_back({windows, guard, {}, {}});
    } catch (...) {
        // Unwatched: its windows stay unguarded, as when the hook is refused.
    }
}

WatchedModules::Removed WatchedModules::Remove(PluginWindows* windows) noexcept
{
    Removed removed;
    const WatchedLock lock;
    const auto found =
        std::find_if(g_watched.begin(), g_watched.end(), [windows](const Watched& w) { return w.windows == windows; });
    if (found == g_watched.end()) return removed;
    removed.images.swap(found->images);
    removed.threads.swap(found->threads);
    g_watched.erase(found);
    return removed;
}

bool WatchedModules::AddImage(PluginWindows* windows, HMODULE image) noexcept
{
    const WatchedLock lock;
    Watched* const watched = Find(windows);
    if (watched == nullptr || Holds(*watched, image)) return false;
    try {
        watched->images.push_back(image);
    } catch (...) {
        return false;
    }
    return true;
}

bool WatchedModules::AddThread(PluginWindows* windows, DWORD thread) noexcept
{
    const WatchedLock lock;
    Watched* const watched = Find(windows);
    if (watched == nullptr ||
        std::find(watched->threads.begin(), watched->threads.end(), thread) != watched->threads.end()) {
        return false;
    }
    try {
        watched->threads.push_back(thread);
    } catch (...) {
        return false;
    }
    return true;
}

bool WatchedModules::WatchesThread(const PluginWindows* windows, DWORD thread) noexcept
{
    const WatchedLock lock(false);
    const Watched* const watched = Find(windows);
    return watched != nullptr &&
           std::find(watched->threads.begin(), watched->threads.end(), thread) != watched->threads.end();
}

PluginWindows* WatchedModules::Calling() noexcept
{
    const auto* frame = static_cast<const PluginGuardFrame*>(GuardSlot::Get());
    if (frame == nullptr || frame->guard == nullptr) {
        return nullptr;
    }
    // Inside the call the adapter may run the host's code, in a zone of its own.
    struct Registration {
        const Registration* next;
        const void* handler;
    };
    // The plug-in may have left the chain wrong: only links on this stack are read.
    const Registration* registration;
    uintptr_t high;
    uintptr_t low;
    asm volatile("movl %%fs:0, %0\n\tmovl %%fs:4, %1\n\tmovl %%fs:8, %2" : "=r"(registration), "=r"(high), "=r"(low));
    for (; reinterpret_cast<uintptr_t>(registration) >= low &&
           reinterpret_cast<uintptr_t>(registration) + sizeof(Registration) <= high &&
           registration != reinterpret_cast<const Registration*>(frame);
         registration = registration->next) {
        if (registration->handler == reinterpret_cast<const void*>(&QuillHostZoneHandler)) return nullptr;
    }
    const WatchedLock lock(false);
    for (const Watched& watched : g_watched) {
        if (watched.guard == frame->guard) return watched.windows;
    }
    return nullptr;
}

PluginWindows* WatchedModules::OwnerOfCode(const void* address) noexcept
{
    PluginWindows* const calling = Calling();
    uintptr_t base = 0;
    uintptr_t end = 0;
    // A plug-in whose code is the host's executable shares its image with the
    // host: there only the call on the thread can tell.
    if (address == nullptr || !CodeAddress::ImageOf(reinterpret_cast<uintptr_t>(address), base, end) ||
        base == reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr))) {
        return calling;
    }
    const auto image = reinterpret_cast<HMODULE>(base);
    if (PluginWindows* const owner = OwnerOfImage(image, calling)) return owner;
    // A DLL of a plug-in's folder (its helper, its own C runtime), whose
    // import table names the same stand-ins, is that plug-in's module's.
    HMODULE plugins[8];
    const size_t count = PluginImports::PatchedAlongWith(image, plugins, sizeof plugins / sizeof plugins[0]);
    for (size_t i = 0; i < count; ++i) {
        if (calling != nullptr && OwnerOfImage(plugins[i], calling) == calling) return calling;
    }
    for (size_t i = 0; i < count; ++i) {
        if (PluginWindows* const owner = OwnerOfImage(plugins[i], nullptr)) return owner;
    }
    return calling;
}

#include "containment/guard/Watchdog.h"

#include <windows.h>

#include "containment/guard/CodeAddress.h"
#include "containment/guard/GuardHandler.h"
#include "containment/guard/PluginGuard.h"

namespace {

// How often the thread looks: a stuck call is ended between its deadline and
// this much later.
constexpr DWORD kLookMillis = 100;
// How long ending the last watch waits for the thread to leave; it only has
// to finish one look and give back its library reference.
constexpr DWORD kLeaveMillis = 5000;

// Lock order: g_lifetime, then g_list; the watchdog's thread takes g_list
// alone, so Stop's wait for it holds g_lifetime only.
// Start and stop, held across the wait for a leaving thread so a new one
// never starts beside it: g_thread, g_wake.
SRWLOCK g_lifetime = SRWLOCK_INIT;
// The list of watched guards (g_watched and each watch's nextWatched), and
// what the thread reads and writes of them.
SRWLOCK g_list = SRWLOCK_INIT;
PluginGuard* g_watched = nullptr;
HANDLE g_thread = nullptr;
HANDLE g_wake = nullptr;  // manual reset: set, it stays set for a leaving thread
// The adapter's own image, whose code is never ended.
uintptr_t g_adapterBase = 0;
uintptr_t g_adapterEnd = 0;
volatile LONG g_generation = 0;

struct ThreadStart {
    HMODULE library;
    HANDLE wake;
    LONG generation;
};

}  // namespace

void Watchdog::Watch(PluginGuard& guard) noexcept
{
    AcquireSRWLockExclusive(&g_lifetime);
    AcquireSRWLockExclusive(&g_list);
    const bool first = g_watched == nullptr;
    guard.Watch().nextWatched = g_watched;
    g_watched = &guard;
    ReleaseSRWLockExclusive(&g_list);
    if (first) Start();
    ReleaseSRWLockExclusive(&g_lifetime);
}

void Watchdog::Unwatch(PluginGuard& guard) noexcept
{
    AcquireSRWLockExclusive(&g_lifetime);
    AcquireSRWLockExclusive(&g_list);
    bool found = false;
    for (PluginGuard** link = &g_watched; *link != nullptr; link = &(*link)->Watch().nextWatched) {
        if (*link == &guard) {
            *link = guard.Watch().nextWatched;
            guard.Watch().nextWatched = nullptr;
            found = true;
            break;
        }
    }
    const bool last = found && g_watched == nullptr;
    ReleaseSRWLockExclusive(&g_list);
    if (last) Stop();
    ReleaseSRWLockExclusive(&g_lifetime);
}

void Watchdog::Start() noexcept
{
    HMODULE library = nullptr;
    // A reference of the thread's own, which FreeLibraryAndExitThread gives back.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Watchdog::Run), &library)) {
        return;
    }
    CodeAddress::ImageOf(reinterpret_cast<uintptr_t>(&Watchdog::Run), g_adapterBase, g_adapterEnd);
    HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* start = wake != nullptr ? static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadStart))) : nullptr;
    HANDLE thread = nullptr;
    if (start != nullptr) {
        *start = {library, wake, g_generation};
        thread = CreateThread(nullptr, 64 * 1024, &Watchdog::Run, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (thread == nullptr) {
        // No watchdog: audio-path calls simply go unwatched.
        if (start != nullptr) HeapFree(GetProcessHeap(), 0, start);
        if (wake != nullptr) CloseHandle(wake);
        FreeLibrary(library);
        return;
    }
    g_thread = thread;
    g_wake = wake;
}

void Watchdog::Stop() noexcept
{
    if (g_thread == nullptr) return;
    InterlockedIncrement(&g_generation);
    SetEvent(g_wake);
    // A thread that does not leave in time keeps its event and handle: it
    // leaves on its next look, and closing them under it could hand their
    // values to someone else.
    if (WaitForSingleObject(g_thread, kLeaveMillis) == WAIT_OBJECT_0) {
        CloseHandle(g_wake);
        CloseHandle(g_thread);
    }
    g_thread = nullptr;
    g_wake = nullptr;
}

unsigned long __stdcall Watchdog::Run(void* parameter) noexcept
{
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    HeapFree(GetProcessHeap(), 0, parameter);
    for (;;) {
        WaitForSingleObject(start.wake, kLookMillis);
        if (g_generation != start.generation) break;
        Look();
    }
    FreeLibraryAndExitThread(start.library, 0);
}

void Watchdog::Look() noexcept
{
    AcquireSRWLockExclusive(&g_list);
    const DWORD now = GetTickCount();
    for (PluginGuard* guard = g_watched; guard != nullptr; guard = guard->Watch().nextWatched) {
        PluginGuardWatch& watch = guard->Watch();
        const LONG sequence = watch.sequence;
        if ((sequence & 1) == 0 || guard->Faulted()) {
            watch.seenSequence = sequence;
        } else if (sequence != watch.seenSequence) {
            watch.seenSequence = sequence;
            watch.seenSince = now;
        } else if (now - watch.seenSince >= kStuckCallMillis) {
            Inspect(*guard, sequence);
        }
    }
    ReleaseSRWLockExclusive(&g_list);
}

namespace {

// Where the thread is, read while it is suspended for the read alone.
bool WhereIs(HANDLE thread, const PluginGuardWatch& watch, long sequence, CONTEXT& context) noexcept
{
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
    context = {};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    const bool read = watch.sequence == sequence && GetThreadContext(thread, &context);
    ResumeThread(thread);
    return read;
}

}  // namespace

// Whether a call stuck at address may be ended there: code that is neither
// the platform's (which may hold a loader or heap lock), nor the adapter's,
// nor the host's while the plug-in lives elsewhere. A plug-in's second DLL
// or its own C runtime is the plug-in's. The range it stays endable in is
// its image, or its region of executable memory.
bool Watchdog::Endable(const PluginGuard& guard, uintptr_t address, uintptr_t& base, uintptr_t& end) noexcept
{
    if (!CodeAddress::IsCode(address) || (address >= g_adapterBase && address < g_adapterEnd) ||
        guard.PassesHostImage(address) || CodeAddress::IsPlatform(address)) {
        return false;
    }
    return CodeAddress::ImageOf(address, base, end) || CodeAddress::RegionOf(address, base, end);
}

// Nothing between a suspension and its resumption may take a lock the
// suspended thread could hold: no allocation, no module lookup. What the
// address is, is asked with the thread running again; it is then suspended
// once more and ended only where it still is in the same code.
void Watchdog::Inspect(PluginGuard& guard, long sequence) noexcept
{
    PluginGuardWatch& watch = guard.Watch();
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, watch.thread);
    if (thread == nullptr) return;
    CONTEXT context;
    if (WhereIs(thread, watch, sequence, context)) {
        uintptr_t base = 0;
        uintptr_t end = 0;
        if (!Endable(guard, context.Eip, base, end)) {
            watch.waitingAt = context.Eip;
            watch.waitingSequence = sequence;
        } else if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
            context = {};
            context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
            if (watch.sequence == sequence && GetThreadContext(thread, &context) && context.Eip >= base &&
                context.Eip < end) {
                // Raises where it is, above the plug-in's frames: its guard unwinds them.
                context.Eax = context.Eip;
                context.Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&QuillGuardStuck));
                context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
                SetThreadContext(thread, &context);
                watch.waitingSequence = 0;
                watch.seenSince = GetTickCount();  // a plug-in that swallows the raise gets another deadline
            }
            ResumeThread(thread);
        }
    }
    CloseHandle(thread);
}

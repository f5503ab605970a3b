#include "containment/guard/Watchdog.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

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
// NtQueryInformationThread, found as the thread starts: a lookup from the
// thread would wait for the loader lock, which a DllMain may hold for ever.
using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
QueryThread g_queryThread = nullptr;
// The adapter's own image, whose code is never ended.
uintptr_t g_adapterBase = 0;
uintptr_t g_adapterEnd = 0;
volatile LONG g_generation = 0;

struct ThreadStart {
    HMODULE library;
    HANDLE wake;
    LONG generation;
};

// A platform call's return into plug-in code that the watchdog pointed at
// QuillGuardTrap, one per stuck thread. The watchdog writes an entry only
// while its thread is suspended or not armed; the thread, in the trap,
// disarms it. The first returns go on into the plug-in (a single long wait
// that then returns is left alone); a call seen waiting in the platform
// again after kLoopReturns of them is a loop through it, and its next return
// raises.
struct Trap {
    volatile DWORD thread;    // 0: free
    const PluginGuard* guard; // whose watched call
    volatile LONG sequence;   // the watched call's
    volatile uintptr_t returnTo;
    volatile LONG armed;
    volatile LONG raise;
    volatile LONG sprung;     // returns through the trap within the call
};
constexpr int kTraps = 16;
// Returns into its own code, each after a look that found the call back in
// the platform's, before a call past its deadline is taken for a loop: a call
// that waited long once and then makes a platform call or two on its way
// out (an allocation) is left alone.
constexpr LONG kLoopReturns = 3;
Trap g_traps[kTraps] = {};

// How much of a stuck thread's stack above its ESP is searched for the
// return into plug-in code: the platform's frames of one call.
constexpr size_t kScanWords = 2048;
uint32_t g_scan[kScanWords];  // the watchdog's thread alone uses it, under g_list

}  // namespace

// In the trap, on the stuck thread: where to go on, or the end of the call.
extern "C" uintptr_t __cdecl QuillGuardTrapped()
{
    DWORD self;
    asm("movl %%fs:0x24, %0" : "=r"(self));
    for (Trap& trap : g_traps) {
        if (trap.thread != self) continue;
        // A copy of the return that went through the trap later goes on too.
        const uintptr_t returnTo = trap.returnTo;
        const bool raise = InterlockedExchange(&trap.armed, 0) != 0 && trap.raise != 0;
        InterlockedIncrement(&trap.sprung);
        if (raise) QuillGuardRaiseStuck(returnTo);
        return returnTo;
    }
    // Never armed for this thread: nothing sane to return to.
    QuillGuardRaiseStuck(0);
}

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
    if (g_queryThread == nullptr) {
        g_queryThread = reinterpret_cast<QueryThread>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    }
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

namespace {

// Whether the bytes before address are a call instruction (E8 rel32, or FF /2
// in its register, memory and displacement forms): a return address, not a
// pointer to code kept as data.
bool AfterCall(uintptr_t address, uintptr_t base) noexcept
{
    if (address - base < 7) return false;
    const auto* code = reinterpret_cast<const uint8_t*>(address);
    if (code[-5] == 0xE8) return true;
    const auto callForm = [](uint8_t modrm) { return (modrm & 0x38) == 0x10; };
    if (code[-2] == 0xFF && callForm(code[-1]) && (code[-1] & 0xC0) == 0xC0) return true;            // call reg
    if (code[-6] == 0xFF && code[-5] == 0x15) return true;                                              // call [abs]
    if (code[-3] == 0xFF && callForm(code[-2]) && (code[-2] & 0xC0) == 0x40) return true;             // call [reg+d8]
    if (code[-6] == 0xFF && callForm(code[-5]) && (code[-5] & 0xC0) == 0x80) return true;             // call [reg+d32]
    if (code[-2] == 0xFF && callForm(code[-1]) && (code[-1] & 0xC0) == 0x00 && (code[-1] & 7) != 4 &&
        (code[-1] & 7) != 5) {
        return true;  // call [reg]
    }
    return false;
}

// The thread's stack as its thread block says it, read while it runs.
bool StackOf(HANDLE thread, uintptr_t& limit, uintptr_t& base) noexcept
{
    struct BasicInformation {
        LONG exitStatus;
        void* teb;
        void* process;
        void* threadId;
        ULONG_PTR affinity;
        LONG priority;
        LONG basePriority;
    };
    static_assert(sizeof(BasicInformation) == 28, "THREAD_BASIC_INFORMATION on this target");
    const QueryThread query = g_queryThread;
    BasicInformation info = {};
    if (query == nullptr || query(thread, 0, &info, sizeof info, nullptr) < 0 || info.teb == nullptr) return false;
    const auto* tib = static_cast<const NT_TIB*>(info.teb);
    base = reinterpret_cast<uintptr_t>(tib->StackBase);
    limit = reinterpret_cast<uintptr_t>(tib->StackLimit);
    return limit < base;
}

Trap* TrapFor(DWORD thread, const PluginGuard* guard, LONG sequence) noexcept
{
    Trap* free = nullptr;
    for (Trap& trap : g_traps) {
        if (trap.thread == thread) {
            // A trap of an earlier call (sprung, or unwound past with the
            // frame it was in): that call is gone, and the entry is this one's.
            if (trap.guard != guard || trap.sequence != sequence) {
                trap.armed = 0;
                trap.sprung = 0;
                trap.guard = guard;
                trap.sequence = sequence;
            }
            return &trap;
        }
        if (free == nullptr && trap.thread == 0) free = &trap;
    }
    if (free == nullptr) return nullptr;
    free->armed = 0;
    free->sprung = 0;
    free->guard = guard;
    free->sequence = sequence;
    free->thread = thread;
    return free;
}

}  // namespace

// A call past its deadline waiting in the platform's code may be a loop that
// comes back into its own code between platform calls (Sleep, short waits,
// PeekMessage), which no look ever finds in its own code. Its thread is
// never redirected inside the platform: the return of that platform call
// into plug-in code is pointed at the trap, so the platform's code runs on
// to its end and the thread is caught as it comes back.
void Watchdog::SetTrap(PluginGuard& guard, HANDLE thread, long sequence, const CONTEXT& seen) noexcept
{
    PluginGuardWatch& watch = guard.Watch();
    Trap* const trap = TrapFor(watch.thread, &guard, sequence);
    if (trap == nullptr || trap->armed != 0) return;
    uintptr_t limit = 0;
    uintptr_t base = 0;
    if (!StackOf(thread, limit, base) || seen.Esp < limit || seen.Esp >= base) return;
    const size_t words = std::min<size_t>(kScanWords, (base - seen.Esp) / sizeof(uint32_t));
    // Copied while it is suspended, at an ESP it is known to have.
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    const bool same = watch.sequence == sequence && GetThreadContext(thread, &context) && context.Esp == seen.Esp;
    if (same) std::memcpy(g_scan, reinterpret_cast<const void*>(seen.Esp), words * sizeof(uint32_t));
    ResumeThread(thread);
    if (!same) return;
    size_t at = words;
    for (size_t i = 0; i < words && at == words; ++i) {
        uintptr_t codeBase = 0;
        uintptr_t codeEnd = 0;
        if (Endable(guard, g_scan[i], codeBase, codeEnd) && AfterCall(g_scan[i], codeBase)) at = i;
    }
    if (at == words) return;
    // The platform's frames may hold a copy of the return beside the one
    // its ret pops (the platform's own wrappers do here): each goes through
    // the trap, which goes on to the same address.
    const uint32_t returnTo = g_scan[at];
    auto* const stack = reinterpret_cast<volatile uint32_t*>(seen.Esp);
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return;
    context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    // Still in the same platform call (or the same one again): the slot
    // still holds the live return address.
    if (watch.sequence == sequence && GetThreadContext(thread, &context) && context.Esp == seen.Esp &&
        stack[at] == returnTo) {
        trap->returnTo = returnTo;
        trap->raise = trap->sprung >= kLoopReturns ? 1 : 0;
        trap->armed = 1;
        for (size_t i = at; i < words; ++i) {
            if (stack[i] == returnTo && g_scan[i] == returnTo) {
                stack[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&QuillGuardTrap));
            }
        }
    }
    ResumeThread(thread);
}

// Nothing between a suspension and its resumption may take a lock the
// suspended thread could hold: no allocation, no module lookup. What the
// address is, is asked with the thread running again; it is then suspended
// once more and ended only where it still is in the same code.
void Watchdog::Inspect(PluginGuard& guard, long sequence) noexcept
{
    PluginGuardWatch& watch = guard.Watch();
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION,
                               FALSE, watch.thread);
    if (thread == nullptr) return;
    CONTEXT context;
    if (WhereIs(thread, watch, sequence, context)) {
        uintptr_t base = 0;
        uintptr_t end = 0;
        if (!Endable(guard, context.Eip, base, end)) {
            watch.waitingAt = context.Eip;
            watch.waitingSequence = sequence;
            SetTrap(guard, thread, sequence, context);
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

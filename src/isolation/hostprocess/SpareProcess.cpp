#include "isolation/hostprocess/SpareProcess.h"

#include <windows.h>

#include <new>

#include "RegistryKey.h"
#include "isolation/hostprocess/InstrumentProcess.h"

namespace {

// The spare, the thread that starts one, and the modules whose processes
// run; all under g_lock, which is never held across a process's start or end.
SRWLOCK g_lock = SRWLOCK_INIT;
InstrumentProcess* g_spare = nullptr;
HANDLE g_preparer = nullptr;
int g_live = 0;

// As long as making an isolated module may take (a cold start of the
// process under the platform's loader): the last module's end waits this
// long at most for a spare being started, so that nothing outlives it.
constexpr DWORD kPrepareDeadlineMs = 20000;

}  // namespace

bool SpareProcess::Wanted() noexcept
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, kKeyPath)) return true;
    DWORD type = 0;
    DWORD value = 1;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key.Get(), kValueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return true;
    }
    return value != 0;
}

bool SpareProcess::TakeInto(InstrumentProcess& process) noexcept
{
    AcquireSRWLockExclusive(&g_lock);
    InstrumentProcess* const spare = g_spare;
    g_spare = nullptr;
    ReleaseSRWLockExclusive(&g_lock);
    if (spare == nullptr) return false;
    // One that ended while it waited (killed from outside) is no use.
    const bool alive = spare->Running();
    if (alive) process.TakeFrom(*spare);
    delete spare;
    return alive;
}

void SpareProcess::ModuleStarted() noexcept
{
    const bool wanted = Wanted();
    AcquireSRWLockExclusive(&g_lock);
    ++g_live;
    if (wanted) PrepareLocked();
    ReleaseSRWLockExclusive(&g_lock);
}

void SpareProcess::ModuleEnded() noexcept
{
    InstrumentProcess* spare = nullptr;
    HANDLE preparer = nullptr;
    AcquireSRWLockExclusive(&g_lock);
    if (g_live > 0 && --g_live == 0) {
        spare = g_spare;
        g_spare = nullptr;
        preparer = g_preparer;
        g_preparer = nullptr;
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (preparer != nullptr) {
        // See kPrepareDeadlineMs: the spare it starts sees no module live and ends it.
        WaitForSingleObject(preparer, kPrepareDeadlineMs);
        CloseHandle(preparer);
    }
    delete spare;
}

void SpareProcess::PrepareLocked() noexcept
{
    if (g_preparer != nullptr) {
        if (WaitForSingleObject(g_preparer, 0) != WAIT_OBJECT_0) return;  // one is being started
        CloseHandle(g_preparer);
        g_preparer = nullptr;
    }
    if (g_spare != nullptr) return;
    // The thread holds the adapter loaded until it has left its code.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&SpareProcess::Prepare),
                            &self)) {
        return;
    }
    g_preparer = CreateThread(nullptr, 0, &SpareProcess::Prepare, self, 0, nullptr);
    if (g_preparer == nullptr) FreeLibrary(self);
}

unsigned long __stdcall SpareProcess::Prepare(void* self) noexcept
{
    auto* process = new (std::nothrow) InstrumentProcess();
    char text[256];
    const bool started = process != nullptr && process->StartAlone(text, sizeof text);
    AcquireSRWLockExclusive(&g_lock);
    if (started && g_live > 0 && g_spare == nullptr) {
        g_spare = process;
        process = nullptr;
    }
    ReleaseSRWLockExclusive(&g_lock);
    delete process;  // not wanted any more: ended
    FreeLibraryAndExitThread(static_cast<HMODULE>(self), 0);
}

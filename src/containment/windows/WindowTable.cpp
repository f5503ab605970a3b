#include "containment/windows/WindowTable.h"

#include <unordered_map>

namespace {

// Plain globals: a function-local static would cost the runtime's guard
// lock, a handle the library never gives back.
SRWLOCK g_recordsLock = SRWLOCK_INIT;
std::unordered_map<HWND, WindowRecord*> g_records;  // under g_recordsLock

}  // namespace

WindowRecord* WindowTable::Find(HWND window) noexcept
{
    AcquireSRWLockShared(&g_recordsLock);
    const auto found = g_records.find(window);
    WindowRecord* const record = found != g_records.end() ? found->second : nullptr;
    ReleaseSRWLockShared(&g_recordsLock);
    return record;
}

bool WindowTable::Remember(HWND window, WindowRecord* record) noexcept
{
    bool remembered = true;
    AcquireSRWLockExclusive(&g_recordsLock);
    try {
        g_records[window] = record;
    } catch (...) {
        remembered = false;
    }
    ReleaseSRWLockExclusive(&g_recordsLock);
    return remembered;
}

void WindowTable::Forget(HWND window) noexcept
{
    AcquireSRWLockExclusive(&g_recordsLock);
    g_records.erase(window);
    ReleaseSRWLockExclusive(&g_recordsLock);
}

/*
 * Remembers in the current user's registry which instruments harmed a host's process. ModuleMade
 * first turns what ended processes left under the alive key into learned entries, then writes a
 * value of its own there and returns a token. ModuleEnded needs that token, in the same process,
 * to find the value again and remove it, after learning a fault if there was one. A process that
 * dies in between leaves its value behind, and a later ModuleMade in a teaching process learns
 * from it.
 */
#include "isolation/hostprocess/LearnedIsolation.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "RegistryKey.h"

namespace {

constexpr size_t kWhatBytes = 512;

// A name that tells a process apart from a later one that reuses its id:
// its id and when it began.
void ProcessName(DWORD id, const FILETIME& began, uint32_t token, char* name, size_t capacity) noexcept
{
    // Process 4321, begun at high 01DB5C00 and low 12345678, with token 3 gives "4321
    // 01DB5C0012345678 3". StillRuns parses this same layout, so the two formats must change
    // together.
    std::snprintf(name, capacity, "%lu %08lX%08lX %lu", static_cast<unsigned long>(id),
                  static_cast<unsigned long>(began.dwHighDateTime), static_cast<unsigned long>(began.dwLowDateTime),
                  static_cast<unsigned long>(token));
}

bool BeganAt(HANDLE process, FILETIME& began) noexcept
{
    FILETIME ended = {};
    FILETIME kernel = {};
    FILETIME user = {};
    return GetProcessTimes(process, &began, &ended, &kernel, &user) != 0;
}

// Whether the process that name was written by still runs.
bool StillRuns(const char* name) noexcept
{
    unsigned long id = 0;
    unsigned long high = 0;
    unsigned long low = 0;
    unsigned long token = 0;
    // The width of 8 splits the sixteen hex digits back into two halves. A name that does not
    // parse counts as a process gone, so the sweep removes its value.
    if (std::sscanf(name, "%lu %08lX%08lX %lu", &id, &high, &low, &token) != 4) {
        return false;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return false;
    }
    FILETIME began = {};
    // An equal start time rules out a later process with the same id. An ended process can still
    // be opened while somebody holds a handle to it, hence the wait of 0 ms: a timeout means it
    // has not ended.
    const bool same = BeganAt(process, began) && began.dwHighDateTime == high && began.dwLowDateTime == low &&
                      WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return same;
}

// "2027-01-04 10:22 UTC"
void Now(char* text, size_t capacity) noexcept
{
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    std::snprintf(text, capacity, "%04u-%02u-%02u %02u:%02u UTC", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute);
}

bool ReadText(HKEY key, const char* name, char* text, size_t capacity) noexcept
{
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(capacity);
    if (capacity == 0 || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    // The registry may hand back a string without its terminator. With 512 bytes read into a
    // buffer of 512, the last byte gives way to it.
    text[size < capacity ? size : capacity - 1] = '\0';
    return true;
}

}  // namespace

bool LearnedIsolation::Teaching() noexcept
{
    char variable[8] = {};
    const DWORD length = GetEnvironmentVariableA(kLearnVariable, variable, sizeof variable);
    // Only the exact text 0 stops teaching. For a value too long for the buffer the call returns
    // the size needed, at least 9 here, which the length check turns away.
    if (length > 0 && length < sizeof variable && std::strcmp(variable, "0") == 0) {
        return false;
    }
    return Enabled();
}

bool LearnedIsolation::Enabled() noexcept
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, kAdapterKeyPath)) {
        return true;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const bool set = RegQueryValueExA(key.Get(), kLearnValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                         ERROR_SUCCESS &&
                     type == REG_DWORD && size == sizeof value;
    return !set || value != 0;
}

bool LearnedIsolation::Learned(const char* clsidText, char* why, size_t capacity) noexcept
{
    if (why != nullptr && capacity > 0) why[0] = '\0';
    RegistryKey key;
    if (clsidText == nullptr || !key.OpenForRead(HKEY_CURRENT_USER, kKeyPath)) {
        return false;
    }
    char what[kWhatBytes];
    if (!ReadText(key.Get(), clsidText, what, sizeof what)) {
        return false;
    }
    if (why != nullptr && capacity > 0) std::snprintf(why, capacity, "%s", what);
    return true;
}

void LearnedIsolation::Learn(const char* clsidText, const char* what) noexcept
{
    RegistryKey key;
    if (!key.Create(HKEY_CURRENT_USER, kKeyPath, KEY_SET_VALUE)) {
        return;
    }
    char when[32];
    Now(when, sizeof when);
    char text[kWhatBytes + 64];
    std::snprintf(text, sizeof text, "%s; %s", what, when);
    key.SetString(clsidText, text);
}

void LearnedIsolation::LearnFromTheEnded() noexcept
{
    RegistryKey alive;
    if (!alive.Create(HKEY_CURRENT_USER, kAliveKeyPath, KEY_READ | KEY_SET_VALUE)) {
        return;
    }
    // Gathered first: a value is removed only after the walk over them; more
    // than this many are learned at the next make.
    constexpr DWORD kMostAtOnce = 64;
    char ended[kMostAtOnce][64];
    char clsids[kMostAtOnce][64];
    DWORD endedCount = 0;
    for (DWORD index = 0; endedCount < kMostAtOnce; ++index) {
        char name[64];
        DWORD nameLength = sizeof name;
        char clsid[64];
        DWORD clsidBytes = sizeof clsid - 1;
        DWORD type = 0;
        const LONG got = RegEnumValueA(alive.Get(), index, name, &nameLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(clsid), &clsidBytes);
        if (got == ERROR_NO_MORE_ITEMS) break;
        if (got != ERROR_SUCCESS) continue;
        // At most 63 bytes were read, so the terminator fits. A value that is not a REG_SZ becomes
        // an empty text, which is removed below without teaching anything once its process is
        // gone.
        clsid[type == REG_SZ ? clsidBytes : 0] = '\0';
        if (StillRuns(name)) continue;
        std::snprintf(ended[endedCount], sizeof ended[endedCount], "%s", name);
        std::snprintf(clsids[endedCount], sizeof clsids[endedCount], "%s", clsid);
        ++endedCount;
    }
    for (DWORD i = 0; i < endedCount; ++i) {
        if (clsids[i][0] == '{') {
            Learn(clsids[i], "a module of it was alive when its host's process ended without ending it");
        }
        // Removed after Learn, so a process that dies between the two leaves the value for a later
        // sweep.
        RegDeleteValueA(alive.Get(), ended[i]);
    }
}

uint32_t LearnedIsolation::ModuleMade(const char* clsidText) noexcept
{
    if (clsidText == nullptr || !Teaching()) {
        return 0;
    }
    LearnFromTheEnded();
    static volatile LONG next = 0;
    // The first token is 1, which keeps 0 free to mean that nothing was noted: ModuleEnded then
    // returns at once. Two modules of one instrument in the same process get different tokens and
    // so separate values.
    const uint32_t token = static_cast<uint32_t>(InterlockedIncrement(&next));
    FILETIME began = {};
    if (!BeganAt(GetCurrentProcess(), began)) {
        return 0;
    }
    char name[64];
    ProcessName(GetCurrentProcessId(), began, token, name, sizeof name);
    RegistryKey alive;
    if (!alive.Create(HKEY_CURRENT_USER, kAliveKeyPath, KEY_SET_VALUE) || !alive.SetString(name, clsidText)) {
        return 0;
    }
    return token;
}

void LearnedIsolation::ModuleEnded(uint32_t token, const char* clsidText, const char* fault) noexcept
{
    if (token == 0 || clsidText == nullptr) {
        return;
    }
    if (fault != nullptr && fault[0] != '\0') {
        char what[kWhatBytes];
        std::snprintf(what, sizeof what, "its module faulted in the host's process: %s", fault);
        Learn(clsidText, what);
    }
    FILETIME began = {};
    if (!BeganAt(GetCurrentProcess(), began)) {
        return;
    }
    char name[64];
    // The same id, start time and token rebuild the name ModuleMade wrote.
    ProcessName(GetCurrentProcessId(), began, token, name, sizeof name);
    RegistryKey alive;
    if (alive.Create(HKEY_CURRENT_USER, kAliveKeyPath, KEY_SET_VALUE)) {
        RegDeleteValueA(alive.Get(), name);
    }
}

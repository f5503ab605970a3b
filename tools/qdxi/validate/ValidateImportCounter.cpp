#include "ValidateImportCounter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "containment/windows/PluginImports.h"

namespace {

// The two pointers make up the pair that is swapped in the module's imports: standIn goes in for
// platform, and platform comes back at the end.
struct CountedImport {
    const char* dll;
    const char* name;
    const void* standIn;
    const void* platform;  // found when the counter is made
    volatile LONG calls;
};

extern CountedImport g_functions[];

// The thread whose calls count; 0: none.
volatile DWORD g_audioThread = 0;

// The count is kept per function, and calls from other threads pass through uncounted.
inline void Count(int index)
{
    if (g_audioThread != 0 && GetCurrentThreadId() == g_audioThread) InterlockedIncrement(&g_functions[index].calls);
}

// One stand-in per function, with its exact signature: counts, then calls
// the platform's.
template <int N, class R, class... A>
struct Api {
    // The calling convention must match the platform's: in 32-bit code a WINAPI function removes
    // its own arguments from the stack, while a C runtime function leaves that to the caller.
    static R WINAPI Call(A... a)
    {
        Count(N);
        // Calls through the address found by the constructor, so the call reaches the platform
        // even though the module's import now leads here.
        return reinterpret_cast<R(WINAPI*)(A...)>(const_cast<void*>(g_functions[N].platform))(a...);
    }
};
template <int N, class R, class... A>
struct Crt {
    static R Call(A... a)
    {
        Count(N);
        return reinterpret_cast<R (*)(A...)>(const_cast<void*>(g_functions[N].platform))(a...);
    }
};

}  // namespace

namespace {
CountedImport g_functions[] = {
    {"kernel32.dll", "HeapAlloc", reinterpret_cast<const void*>(&Api<0, LPVOID, HANDLE, DWORD, SIZE_T>::Call), nullptr, 0},
    {"kernel32.dll", "HeapReAlloc", reinterpret_cast<const void*>(&Api<1, LPVOID, HANDLE, DWORD, LPVOID, SIZE_T>::Call), nullptr, 0},
    {"kernel32.dll", "HeapFree", reinterpret_cast<const void*>(&Api<2, BOOL, HANDLE, DWORD, LPVOID>::Call), nullptr, 0},
    {"kernel32.dll", "VirtualAlloc", reinterpret_cast<const void*>(&Api<3, LPVOID, LPVOID, SIZE_T, DWORD, DWORD>::Call), nullptr, 0},
    {"kernel32.dll", "LocalAlloc", reinterpret_cast<const void*>(&Api<4, HLOCAL, UINT, SIZE_T>::Call), nullptr, 0},
    {"kernel32.dll", "GlobalAlloc", reinterpret_cast<const void*>(&Api<5, HGLOBAL, UINT, SIZE_T>::Call), nullptr, 0},
    {"msvcrt.dll", "malloc", reinterpret_cast<const void*>(&Crt<6, void*, size_t>::Call), nullptr, 0},
    {"msvcrt.dll", "calloc", reinterpret_cast<const void*>(&Crt<7, void*, size_t, size_t>::Call), nullptr, 0},
    {"msvcrt.dll", "realloc", reinterpret_cast<const void*>(&Crt<8, void*, void*, size_t>::Call), nullptr, 0},
    {"msvcrt.dll", "free", reinterpret_cast<const void*>(&Crt<9, void, void*>::Call), nullptr, 0},
    {"kernel32.dll", "Sleep", reinterpret_cast<const void*>(&Api<10, void, DWORD>::Call), nullptr, 0},
    {"kernel32.dll", "SleepEx", reinterpret_cast<const void*>(&Api<11, DWORD, DWORD, BOOL>::Call), nullptr, 0},
    {"kernel32.dll", "WaitForSingleObject", reinterpret_cast<const void*>(&Api<12, DWORD, HANDLE, DWORD>::Call), nullptr, 0},
    {"kernel32.dll", "WaitForSingleObjectEx", reinterpret_cast<const void*>(&Api<13, DWORD, HANDLE, DWORD, BOOL>::Call), nullptr, 0},
    {"kernel32.dll", "WaitForMultipleObjects",
     reinterpret_cast<const void*>(&Api<14, DWORD, DWORD, const HANDLE*, BOOL, DWORD>::Call), nullptr, 0},
    {"advapi32.dll", "RegOpenKeyExA", reinterpret_cast<const void*>(&Api<15, LONG, HKEY, LPCSTR, DWORD, REGSAM, PHKEY>::Call), nullptr, 0},
    {"advapi32.dll", "RegOpenKeyExW", reinterpret_cast<const void*>(&Api<16, LONG, HKEY, LPCWSTR, DWORD, REGSAM, PHKEY>::Call), nullptr, 0},
    {"advapi32.dll", "RegQueryValueExA",
     reinterpret_cast<const void*>(&Api<17, LONG, HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD>::Call), nullptr, 0},
    {"advapi32.dll", "RegQueryValueExW",
     reinterpret_cast<const void*>(&Api<18, LONG, HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD>::Call), nullptr, 0},
    {"advapi32.dll", "RegSetValueExA",
     reinterpret_cast<const void*>(&Api<19, LONG, HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD>::Call), nullptr, 0},
    {"advapi32.dll", "RegSetValueExW",
     reinterpret_cast<const void*>(&Api<20, LONG, HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD>::Call), nullptr, 0},
    {"advapi32.dll", "RegCloseKey", reinterpret_cast<const void*>(&Api<21, LONG, HKEY>::Call), nullptr, 0},
};

// Writes one entry of a table the loader may have left read-only.

}  // namespace

ValidateImportCounter::ValidateImportCounter(HMODULE module) : module_(module)
{
    for (CountedImport& f : g_functions) {
        HMODULE dll = GetModuleHandleA(f.dll);
        f.platform = dll != nullptr ? reinterpret_cast<const void*>(GetProcAddress(dll, f.name)) : nullptr;
        f.calls = 0;
    }
    if (module_ != nullptr) Rewrite(true);
}

ValidateImportCounter::~ValidateImportCounter()
{
    // Counting stops before the imports are put back.
    End();
    if (module_ != nullptr) Rewrite(false);
}

// Begin does not clear the counts, so several Begin and End pairs add up until another counter is
// made.
void ValidateImportCounter::Begin() { g_audioThread = GetCurrentThreadId(); }
void ValidateImportCounter::End() { g_audioThread = 0; }

// Lists the functions called at least once in table order, for example "3 HeapAlloc, 1 Sleep";
// empty when there were none.
std::string ValidateImportCounter::Counted()
{
    std::string text;
    for (const auto& f : g_functions) {
        if (f.calls == 0) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(f.calls) + " " + f.name;
    }
    return text;
}

long ValidateImportCounter::Total()
{
    long total = 0;
    for (const auto& f : g_functions) total += f.calls;
    return total;
}

// Passes the same pairs both ways, and install tells the direction. Only installing adds to
// patched_, so restoring leaves the number of rewritten entries as it was.
void ValidateImportCounter::Rewrite(bool install)
{
    std::vector<PluginImports::Replacement> table;
    for (const auto& f : g_functions) table.push_back({f.platform, f.standIn});
    const size_t rewritten = PluginImports::Rewrite(module_, table.data(), table.size(), install);
    if (install) patched_ += static_cast<int>(rewritten);
}

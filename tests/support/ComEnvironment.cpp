// Every test program runs on a thread where COM is initialised, as the host's
// are, and a crash ends the program with a message instead of waiting in a
// debugger.
#include <gtest/gtest.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "crash: exception %08lX at %p\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ExitProcess(3);
}

// Whether every other thread of this process has begun to run. Wine learns
// a thread's start address from the thread itself, once it first runs.
bool EveryThreadBegun()
{
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (query == nullptr || snapshot == INVALID_HANDLE_VALUE) return true;
    constexpr int kWin32StartAddress = 9;
    bool begun = true;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && begun; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        uintptr_t start = 0;
        begun = query(thread, kWin32StartAddress, &start, sizeof start, nullptr) >= 0 && start != 0;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return begun;
}

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetUnhandledExceptionFilter(ReportCrash);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void TearDown() override
    {
        CoUninitialize();
        // A process that ends while one of its threads is still starting
        // dies of a segmentation fault under Wine, its tests passed or not;
        // GoogleTest starts such a thread at a thread's first scoped trace,
        // as late as the last test. Only a thread that never runs keeps the
        // program here for the whole bound.
        const DWORD start = GetTickCount();
        while (!EveryThreadBegun() && GetTickCount() - start < 30000) Sleep(1);
    }
};

const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace

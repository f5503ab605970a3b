/*
 * Pairs each thread of this process that still runs with the address its creator gave. Running
 * filters a system-wide snapshot down to those threads and asks StartOf for each address. StartOf
 * works on any thread handle and needs no snapshot.
 */
#include "ProcessThreads.h"

#include <tlhelp32.h>

#include "KernelHandle.h"

namespace {

// ThreadQuerySetWin32StartAddress: the address the thread's creator named,
// not the system's common entry every thread passes through.
constexpr ULONG kWin32StartAddress = 9;
using QueryThread = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

QueryThread QueryFunction() noexcept
{
    static const QueryThread query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    return query;
}

}  // namespace

const void* ProcessThreads::StartOf(HANDLE thread) noexcept
{
    const QueryThread query = QueryFunction();
    void* start = nullptr;
    // A negative status means failure, and so does a missing query function; both give null.
    if (query == nullptr || query(thread, kWin32StartAddress, &start, sizeof start, nullptr) < 0) return nullptr;
    return start;
}

std::vector<ProcessThreads::Thread> ProcessThreads::Running()
{
    std::vector<Thread> threads;
    const KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return threads;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry = {};
    // Thread32First fails unless the size is set first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
        // A thread snapshot covers every process, whatever id it was given.
        if (entry.th32OwnerProcessID != self) continue;
        const KernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
        DWORD exitCode = STILL_ACTIVE;
        // A thread that cannot be opened stays listed, with a null start.
        if (thread && GetExitCodeThread(thread.Get(), &exitCode) && exitCode != STILL_ACTIVE) continue;
        threads.push_back({entry.th32ThreadID, thread ? StartOf(thread.Get()) : nullptr});
    }
    return threads;
}

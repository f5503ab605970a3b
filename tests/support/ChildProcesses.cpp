#include "ChildProcesses.h"

#include <tlhelp32.h>

namespace {

constexpr char kIsolatedProgram[] = "Quillmere DXi Isolated.exe";
// A process ends at once once told to; only a hang waits this long.
constexpr DWORD kHangMs = 60000;

// False when the platform cannot list the processes.
bool ListChildren(DWORD parent, const char* program, std::vector<DWORD>& found)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && (program == nullptr || lstrcmpiA(entry.szExeFile, program) == 0)) {
            found.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return true;
}

}  // namespace

std::vector<DWORD> ChildrenOf(DWORD parent, const char* program)
{
    std::vector<DWORD> found;
    ListChildren(parent, program, found);
    return found;
}

int IsolatedChildren(DWORD* first)
{
    std::vector<DWORD> children;
    if (!ListChildren(GetCurrentProcessId(), kIsolatedProgram, children)) return -1;
    if (first != nullptr && !children.empty()) *first = children.front();
    return static_cast<int>(children.size());
}

std::set<DWORD> IsolatedProcesses()
{
    const std::vector<DWORD> children = ChildrenOf(GetCurrentProcessId(), kIsolatedProgram);
    return std::set<DWORD>(children.begin(), children.end());
}

DWORD StartedFirst(const std::set<DWORD>& processes)
{
    DWORD first = 0;
    FILETIME earliest = {0xFFFFFFFF, 0x7FFFFFFF};
    for (const DWORD id : processes) {
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (process == nullptr) continue;
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(process, &created, &exited, &kernel, &user) && CompareFileTime(&created, &earliest) < 0) {
            earliest = created;
            first = id;
        }
        CloseHandle(process);
    }
    return first;
}

int ThreadsOf(DWORD process)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

bool EndFromOutside(DWORD id, UINT code)
{
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return false;
    const bool ended = TerminateProcess(process, code) != 0 && WaitForSingleObject(process, kHangMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

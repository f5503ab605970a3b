#include "ChildProcesses.h"

#include <tlhelp32.h>

namespace {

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
    if (!ListChildren(GetCurrentProcessId(), "Quillmere DXi Isolated.exe", children)) return -1;
    if (first != nullptr && !children.empty()) *first = children.front();
    return static_cast<int>(children.size());
}

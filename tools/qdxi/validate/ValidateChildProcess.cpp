#include "ValidateChildProcess.h"

#include <vector>

#include "KernelHandle.h"

namespace {

// A child that writes more is broken; the rest of its output is dropped.
constexpr size_t kMaxOutput = 1 << 20;
// The exit code of a child ended for taking too long.
constexpr DWORD kTimedOutCode = 0xEEEE;

void Drain(HANDLE pipe, std::string& output)
{
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
        char buffer[4096];
        DWORD read = 0;
        const DWORD wanted = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(pipe, buffer, wanted, &read, nullptr) || read == 0) return;
        if (output.size() < kMaxOutput) output.append(buffer, read);
    }
}

}  // namespace

ValidateChildProcess::Outcome ValidateChildProcess::Run(const std::string& program, const std::string& commandLine,
                                                         DWORD timeoutMs, const char* environment)
{
    Outcome outcome;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    KernelHandle readEnd;
    KernelHandle writeEnd;
    if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inherit, 0)) {
        outcome.startError = GetLastError();
        return outcome;
    }
    // Only the child's end is inherited; ours must not keep its pipe open.
    SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);

    // The child inherits its pipe end alone: another thread may be starting
    // another child meanwhile, whose pipe end is inheritable too.
    HANDLE inherited[] = {writeEnd.Get()};
    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    std::vector<char> attributeMemory(attributeBytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
    if (attributeBytes == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes)) {
        outcome.startError = GetLastError();
        return outcome;
    }
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr) != FALSE;
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = writeEnd.Get();
    startup.StartupInfo.hStdError = writeEnd.Get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info = {};
    // CreateProcess may write into the command line; it gets a copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    const BOOL created = listed && CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                                  EXTENDED_STARTUPINFO_PRESENT, const_cast<char*>(environment),
                                                  nullptr, &startup.StartupInfo, &info);
    if (!created) outcome.startError = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created) return outcome;
    outcome.started = true;
    KernelHandle process(info.hProcess);
    KernelHandle thread(info.hThread);
    writeEnd.Reset();

    const DWORD start = GetTickCount();
    for (;;) {
        Drain(readEnd.Get(), outcome.output);
        if (WaitForSingleObject(process.Get(), 20) == WAIT_OBJECT_0) break;
        if (GetTickCount() - start >= timeoutMs) {
            outcome.timedOut = true;
            TerminateProcess(process.Get(), kTimedOutCode);
            WaitForSingleObject(process.Get(), 5000);
            break;
        }
    }
    Drain(readEnd.Get(), outcome.output);
    GetExitCodeProcess(process.Get(), &outcome.exitCode);
    return outcome;
}

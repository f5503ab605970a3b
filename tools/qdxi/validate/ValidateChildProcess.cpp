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

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();
    PROCESS_INFORMATION info = {};
    // CreateProcess may write into the command line; it gets a copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, const_cast<char*>(environment), nullptr,
                        &startup, &info)) {
        outcome.startError = GetLastError();
        return outcome;
    }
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

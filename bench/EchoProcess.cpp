/*
 * Measures the bare cost of signalling another process and being answered. The constructor starts
 * this same program with --echo and three inherited handle numbers, and Serve answers each request
 * event with the reply event until the parent ends. RoundTrips signals and waits once per block,
 * so requests never overlap.
 */
#include "EchoProcess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// As the module's audio lane: a block that takes longer than this ends the run.
constexpr DWORD kRoundTripDeadlineMs = 2000;

HANDLE InheritableCopy(HANDLE handle, DWORD access, DWORD options)
{
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, access, TRUE, options);
    return copy;
}

HANDLE HandleArgument(const char* text)
{
    // An inherited handle has the same value in the child, so a decimal number is enough to pass
    // it on.
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(text, nullptr, 10)));
}

}  // namespace

EchoProcess::EchoProcess()
    : request_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), reply_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (!request_ || !reply_) return;
    KernelHandle request(InheritableCopy(request_.Get(), 0, DUPLICATE_SAME_ACCESS));
    KernelHandle reply(InheritableCopy(reply_.Get(), 0, DUPLICATE_SAME_ACCESS));
    // GetCurrentProcess returns a pseudo-handle that would mean the child itself once used there,
    // so a real handle is needed. SYNCHRONIZE is enough to wait on it.
    KernelHandle host(InheritableCopy(GetCurrentProcess(), SYNCHRONIZE, 0));
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    // The text around the path takes at most 43 characters with its terminator, well within the 96
    // spare.
    char commandLine[MAX_PATH + 96];
    std::snprintf(commandLine, sizeof commandLine, "\"%s\" --echo %lu %lu %lu", path,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(request.Get())),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reply.Get())),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(host.Get())));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(path, commandLine, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started)) {
        return;
    }
    // Closing the thread handle does not stop the thread.
    CloseHandle(started.hThread);
    process_ = KernelHandle(started.hProcess);
}

EchoProcess::~EchoProcess()
{
    if (process_) {
        TerminateProcess(process_.Get(), 0);
        // The end is asynchronous; a second is far more than it takes.
        WaitForSingleObject(process_.Get(), 1000);
    }
}

void EchoProcess::RoundTrips(int blocks)
{
    // Waiting on the process too reports a dead child at once instead of after the deadline.
    HANDLE waits[2] = {reply_.Get(), process_.Get()};
    for (int i = 0; i < blocks; ++i) {
        SetEvent(request_.Get());
        // See kRoundTripDeadlineMs.
        if (WaitForMultipleObjects(2, waits, FALSE, kRoundTripDeadlineMs) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "bench: the echo process did not answer\n");
            std::exit(1);
        }
    }
}

int EchoProcess::Serve(int argc, char** argv)
{
    if (argc != 5) return 2;
    const HANDLE request = HandleArgument(argv[2]);
    const HANDLE reply = HandleArgument(argv[3]);
    // The parent's process handle becomes signalled when it exits, which ends the loop.
    HANDLE waits[2] = {request, HandleArgument(argv[4])};
    // No deadline: signals come at the benchmark's pace; its end ends the wait.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) SetEvent(reply);
    return 0;
}

#include "EchoProcess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "isolation/channel/ChannelRecords.h"

namespace {

// As the module's audio lane: a block that takes longer than this ends the run.
constexpr DWORD kRoundTripDeadlineMs = 2000;

// What the two processes share for the spin ping-pong: the module's own
// doorbells, and whether a batch runs.
struct SpinRecord {
    channel::HandoffRecord handoff;
    alignas(64) uint32_t running;
};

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

uint32_t Load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

struct SpinServer {
    SpinRecord* record;
    HANDLE start;
    HANDLE host;
};

DWORD WINAPI ServeSpins(void* argument)
{
    const SpinServer server = *static_cast<SpinServer*>(argument);
    channel::HandoffRecord& handoff = server.record->handoff;
    HANDLE waits[2] = {server.start, server.host};
    // Every ring is answered once, the first of a batch too, which may come
    // before this thread is awake.
    uint32_t seen = 0;
    // No deadline: batches come at the benchmark's pace; its end ends the wait.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        // Spins for the whole batch, however long: the benchmark ends it,
        // or its end does (looked at now and then, a call of the kernel).
        for (uint32_t polls = 1; Load(server.record->running) != 0; ++polls) {
            const uint32_t rings = Load(handoff.request.rings);
            if (rings != seen) {
                seen = rings;
                __atomic_add_fetch(&handoff.reply.rings, 1u, __ATOMIC_SEQ_CST);
            } else {
                __builtin_ia32_pause();
            }
            if (polls % (1u << 20) == 0 && WaitForSingleObject(server.host, 0) != WAIT_TIMEOUT) return 0;
        }
    }
    return 0;
}

}  // namespace

EchoProcess::EchoProcess()
    : request_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      reply_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      spinStart_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      section_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SpinRecord), nullptr))
{
    if (!request_ || !reply_ || !spinStart_ || !section_) return;
    view_.Reset(MapViewOfFile(section_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SpinRecord)));
    if (view_.Get() == nullptr) return;
    KernelHandle request(InheritableCopy(request_.Get(), 0, DUPLICATE_SAME_ACCESS));
    KernelHandle reply(InheritableCopy(reply_.Get(), 0, DUPLICATE_SAME_ACCESS));
    KernelHandle host(InheritableCopy(GetCurrentProcess(), SYNCHRONIZE, 0));
    KernelHandle start(InheritableCopy(spinStart_.Get(), 0, DUPLICATE_SAME_ACCESS));
    KernelHandle section(InheritableCopy(section_.Get(), 0, DUPLICATE_SAME_ACCESS));
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char commandLine[MAX_PATH + 128];
    const auto value = [](const KernelHandle& handle) {
        return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle.Get()));
    };
    std::snprintf(commandLine, sizeof commandLine, "\"%s\" --echo %lu %lu %lu %lu %lu", path, value(request),
                  value(reply), value(host), value(start), value(section));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(path, commandLine, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started)) {
        return;
    }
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

void EchoProcess::SpinRoundTrips(int blocks)
{
    auto* const record = static_cast<SpinRecord*>(view_.Get());
    channel::HandoffRecord& handoff = record->handoff;
    __atomic_store_n(&record->running, 1u, __ATOMIC_SEQ_CST);
    SetEvent(spinStart_.Get());
    for (int i = 0; i < blocks; ++i) {
        const uint32_t replies = Load(handoff.reply.rings);
        __atomic_add_fetch(&handoff.request.rings, 1u, __ATOMIC_SEQ_CST);
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        // A spin until the answer, bounded by kRoundTripDeadlineMs all the same.
        for (uint32_t polls = 1; Load(handoff.reply.rings) == replies; ++polls) {
            __builtin_ia32_pause();
            if (polls % 4096 != 0) continue;
            LARGE_INTEGER now;
            LARGE_INTEGER frequency;
            QueryPerformanceCounter(&now);
            QueryPerformanceFrequency(&frequency);
            if ((now.QuadPart - start.QuadPart) * 1000 > frequency.QuadPart * kRoundTripDeadlineMs) {
                std::fprintf(stderr, "bench: the echo process's spin did not answer\n");
                std::exit(1);
            }
        }
    }
    __atomic_store_n(&record->running, 0u, __ATOMIC_SEQ_CST);
}

int EchoProcess::Serve(int argc, char** argv)
{
    if (argc != 7) return 2;
    const HANDLE request = HandleArgument(argv[2]);
    const HANDLE reply = HandleArgument(argv[3]);
    const HANDLE host = HandleArgument(argv[4]);
    auto* const record = static_cast<SpinRecord*>(
        MapViewOfFile(HandleArgument(argv[6]), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SpinRecord)));
    if (record == nullptr) return 3;
    SpinServer spins = {record, HandleArgument(argv[5]), host};
    const HANDLE thread = CreateThread(nullptr, 0, ServeSpins, &spins, 0, nullptr);
    if (thread == nullptr) return 3;
    CloseHandle(thread);
    HANDLE waits[2] = {request, host};
    // No deadline: signals come at the benchmark's pace; its end ends the wait.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) SetEvent(reply);
    return 0;
}

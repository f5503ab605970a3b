#include "isolation/hostprocess/InstrumentProcess.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "containment/AdapterImage.h"
#include "containment/guard/PluginGuard.h"

namespace {

// Time the system takes to take a terminated process away: TerminateProcess
// only starts it, and the handle signals once it is done.
constexpr DWORD kTerminateDeadlineMs = 5000;

HANDLE NewEvent() noexcept
{
    // Auto-reset: each signal is one request or one reply.
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// An inheritable copy, for the child alone; closed again once it is started.
HANDLE InheritableCopy(HANDLE handle, DWORD access, DWORD options) noexcept
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, access, TRUE, options)) {
        return nullptr;
    }
    return copy;
}

uint32_t HandleValue(HANDLE handle) noexcept
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// The executable beside the adapter DLL, wherever the DLL was loaded from.
bool ExecutablePath(wchar_t* path, DWORD capacity) noexcept
{
    const DWORD length = GetModuleFileNameW(LibraryInstance(), path, capacity);
    if (length == 0 || length >= capacity) {
        return false;
    }
    wchar_t* slash = std::wcsrchr(path, L'\\');
    wchar_t* const forward = std::wcsrchr(path, L'/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    wchar_t* const folderEnd = slash != nullptr ? slash + 1 : path;
    const size_t room = capacity - static_cast<size_t>(folderEnd - path);
    if (std::wcslen(InstrumentProcess::kExecutableName) + 1 > room) {
        return false;
    }
    std::wcscpy(folderEnd, InstrumentProcess::kExecutableName);
    return true;
}

// The handles the child inherits, and only those: a list attribute keeps
// any other inheritable handle of the host's from going with them.
class HandleList {
public:
    HandleList(HANDLE* handles, size_t count) noexcept
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0 || size > sizeof storage_) return;
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_);
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~HandleList()
    {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const noexcept { return list_; }

private:
    alignas(8) unsigned char storage_[256];
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

bool InstrumentProcess::Start(char* text, size_t capacity) noexcept
{
    wchar_t path[MAX_PATH + 64];
    if (!ExecutablePath(path, MAX_PATH + 64)) {
        std::snprintf(text, capacity, "the instrument's process could not be started: no path for it");
        return false;
    }
    section_ = KernelHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               sizeof(channel::SharedChannel), nullptr));
    if (section_) view_.Reset(MapViewOfFile(section_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(channel::SharedChannel)));
    audioRequest_ = KernelHandle(NewEvent());
    audioReply_ = KernelHandle(NewEvent());
    controlRequest_ = KernelHandle(NewEvent());
    controlReply_ = KernelHandle(NewEvent());
    if (view_.Get() == nullptr || !audioRequest_ || !audioReply_ || !controlRequest_ || !controlReply_) {
        std::snprintf(text, capacity, "the instrument's process could not be started: no channel (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        Close();
        return false;
    }

    // The child may only wait for the host to end, and signal and wait on its lanes.
    KernelHandle copies[6] = {
        KernelHandle(InheritableCopy(section_.Get(), 0, DUPLICATE_SAME_ACCESS)),
        KernelHandle(InheritableCopy(GetCurrentProcess(), SYNCHRONIZE, 0)),
        KernelHandle(InheritableCopy(audioRequest_.Get(), 0, DUPLICATE_SAME_ACCESS)),
        KernelHandle(InheritableCopy(audioReply_.Get(), 0, DUPLICATE_SAME_ACCESS)),
        KernelHandle(InheritableCopy(controlRequest_.Get(), 0, DUPLICATE_SAME_ACCESS)),
        KernelHandle(InheritableCopy(controlReply_.Get(), 0, DUPLICATE_SAME_ACCESS)),
    };
    HANDLE inherited[6];
    for (size_t i = 0; i < 6; ++i) {
        if (!copies[i]) {
            std::snprintf(text, capacity, "the instrument's process could not be started: no handles for it");
            Close();
            return false;
        }
        inherited[i] = copies[i].Get();
    }
    channel::SharedChannel* const shared = Channel();
    shared->magic = channel::kMagic;
    shared->version = channel::kVersion;
    shared->size = sizeof(channel::SharedChannel);
    shared->hostProcess = HandleValue(inherited[1]);
    shared->audioRequestEvent = HandleValue(inherited[2]);
    shared->audioReplyEvent = HandleValue(inherited[3]);
    shared->controlRequestEvent = HandleValue(inherited[4]);
    shared->controlReplyEvent = HandleValue(inherited[5]);

    wchar_t commandLine[MAX_PATH + 96];
    std::swprintf(commandLine, MAX_PATH + 96, L"\"%ls\" %lu", path, static_cast<unsigned long>(HandleValue(inherited[0])));
    HandleList list(inherited, 6);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = list.Get() != nullptr ? sizeof startup : sizeof startup.StartupInfo;
    startup.lpAttributeList = list.Get();
    // Started suspended into its job, so that not one instruction of it runs outside.
    const bool jobbed = job_.Make();
    const DWORD flags = CREATE_NO_WINDOW | (list.Get() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                        (jobbed ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(path, commandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup.StartupInfo,
                        &started)) {
        std::snprintf(text, capacity, "the instrument's process could not be started (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        Close();
        return false;
    }
    process_ = KernelHandle(started.hProcess);
    audioHandoff_.emplace(&shared->audioHandoff, channel::BlockHandoff::Side::kHost, audioReply_.Get(),
                          audioRequest_.Get(), process_.Get());
    // Out of the job (a platform without nested jobs), the process still
    // ends with the host: it watches the host's process from its start.
    if (jobbed) {
        job_.Adopt(started.hProcess);
        ResumeThread(started.hThread);
    }
    CloseHandle(started.hThread);
    // The copies close here: the child holds its own, at the same values.
    return true;
}

InstrumentProcess::Outcome InstrumentProcess::RoundTrip(Lane lane, DWORD deadlineMs) noexcept
{
    const bool audio = lane == Lane::kAudio;
    if (!process_) {
        return Outcome::kEnded;
    }
    if (audio) {
        audioHandoff_->Ring();
        // The deadline is the caller's, as below; the handoff's spin is within it.
        switch (audioHandoff_->Await(deadlineMs)) {
        case channel::BlockHandoff::Outcome::kRang: return Outcome::kAnswered;
        case channel::BlockHandoff::Outcome::kTimedOut: return Outcome::kTimedOut;
        default: return Outcome::kEnded;
        }
    }
    SetEvent(audio ? audioRequest_.Get() : controlRequest_.Get());
    // The reply first: one that came just before the process ended still counts.
    HANDLE waits[2] = {audio ? audioReply_.Get() : controlReply_.Get(), process_.Get()};
    // The deadline is the caller's, by what the request is (see IsolatedModule).
    switch (WaitForMultipleObjects(2, waits, FALSE, deadlineMs)) {
    case WAIT_OBJECT_0: return Outcome::kAnswered;
    case WAIT_TIMEOUT: return Outcome::kTimedOut;
    default: return Outcome::kEnded;
    }
}

bool InstrumentProcess::WaitForExit(DWORD deadlineMs) const noexcept
{
    // The caller's deadline: how long a process told to leave may take.
    return !process_ || WaitForSingleObject(process_.Get(), deadlineMs) == WAIT_OBJECT_0;
}

void InstrumentProcess::Terminate() noexcept
{
    if (!process_) {
        return;
    }
    TerminateProcess(process_.Get(), 1);
    // See kTerminateDeadlineMs: a process that is not gone by then is left to the system.
    WaitForSingleObject(process_.Get(), kTerminateDeadlineMs);
    // What the plug-in started goes with it.
    job_.EndAll();
}

void InstrumentProcess::DescribeEnd(char* text, size_t capacity) const noexcept
{
    if (text == nullptr || capacity == 0) {
        return;
    }
    text[0] = '\0';
    const channel::SharedChannel* const shared = Channel();
    DWORD code = 0;
    const bool exited = process_ && GetExitCodeProcess(process_.Get(), &code) && code != STILL_ACTIVE;
    // The child's own last word, else the last exception raised in it when
    // that is what the process ended with. Written by the child, so bounded
    // and terminated here, and copied once.
    const channel::CrashRecord* said = nullptr;
    if (shared != nullptr && shared->crash.written == 1) {
        said = &shared->crash;
    } else if (shared != nullptr && exited && shared->lastRaised.written == 1 && shared->lastRaised.code == code) {
        said = &shared->lastRaised;
    }
    if (said != nullptr) {
        char crash[channel::kTextBytes];
        std::memcpy(crash, said->text, sizeof crash);
        crash[sizeof crash - 1] = '\0';
        std::snprintf(text, capacity, "%s", crash);
        return;
    }
    if (exited) {
        const char* name = PluginGuard::ExceptionName(code);
        if (name != nullptr) {
            std::snprintf(text, capacity, "%s (%08lX)", name, static_cast<unsigned long>(code));
        } else {
            std::snprintf(text, capacity, "exit code %lu", static_cast<unsigned long>(code));
        }
    }
}

void InstrumentProcess::Close() noexcept
{
    Terminate();
    audioHandoff_.reset();
    process_.Reset();
    job_.Reset();
    view_.Reset();
    section_.Reset();
    audioRequest_.Reset();
    audioReply_.Reset();
    controlRequest_.Reset();
    controlReply_.Reset();
}

#include "isolation/hostprocess/InstrumentProcess.h"

#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "containment/AdapterImage.h"
#include "containment/guard/PluginGuard.h"
#include "isolation/hostprocess/ProcessGroup.h"
#include "isolation/hostprocess/SpareProcess.h"

namespace {

// Time the system takes to take a terminated process away: TerminateProcess
// only starts it, and the handle signals once it is done.
constexpr DWORD kTerminateDeadlineMs = 5000;
// A group's module that ends without its end answered (it faulted, or made
// nothing): the plug-in's teardown in the group's process, as a module's end has.
constexpr DWORD kFarewellDeadlineMs = 5000;

// The longest path the adapter's own path is read to: the platform's own
// bound for a path, so that one too long to start from is still told.
constexpr DWORD kPathChars = 32768;
// Bytes of a path a fault's text shows.
constexpr size_t kShownPathBytes = 320;

HANDLE NewEvent() noexcept
{
    // Auto-reset: each signal is one request or one reply.
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// A copy of handle in the child's table, with only the access given (0:
// the same); never inheritable, so nothing else the host starts, nor
// anything the child starts, can get it.
HANDLE CopyInto(HANDLE child, HANDLE handle, DWORD access) noexcept
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, child, &copy, access, FALSE,
                         access == 0 ? DUPLICATE_SAME_ACCESS : 0)) {
        return nullptr;
    }
    return copy;
}

uint32_t HandleValue(HANDLE handle) noexcept
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// The executable beside the adapter DLL, wherever the DLL was loaded from;
// its length in characters, 0 when there is none.
size_t ExecutablePath(wchar_t* path, DWORD capacity) noexcept
{
    const DWORD length = GetModuleFileNameW(LibraryInstance(), path, capacity);
    if (length == 0 || length >= capacity) {
        return 0;
    }
    wchar_t* slash = std::wcsrchr(path, L'\\');
    wchar_t* const forward = std::wcsrchr(path, L'/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    wchar_t* const folderEnd = slash != nullptr ? slash + 1 : path;
    const size_t room = capacity - static_cast<size_t>(folderEnd - path);
    if (std::wcslen(InstrumentProcess::kExecutableName) + 1 > room) {
        return 0;
    }
    std::wcscpy(folderEnd, InstrumentProcess::kExecutableName);
    return std::wcslen(path);
}

// The command line's placeholder for the section's handle value in the
// child, which is known only once the child exists: as many digits as any
// 32-bit value has.
constexpr wchar_t kValuePlaceholder[] = L"0000000000";
constexpr size_t kValueDigits = sizeof kValuePlaceholder / sizeof(wchar_t) - 1;

using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);

// Writes value over the placeholder of the suspended child's own command
// line, which its start reads: the child's parameters block holds the line
// the host passed, read back and compared first, so nothing is written but
// those digits.
bool TellSection(HANDLE child, const wchar_t* commandLine, size_t placeholderAt, uint32_t value) noexcept
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll != nullptr ? reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
                                              GetProcAddress(ntdll, "NtQueryInformationProcess")))
                                        : nullptr;
    PROCESS_BASIC_INFORMATION basic = {};
    if (query == nullptr || query(child, ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0 ||
        basic.PebBaseAddress == nullptr) {
        return false;
    }
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    if (!ReadProcessMemory(child, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        peb.ProcessParameters == nullptr ||
        !ReadProcessMemory(child, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        return false;
    }
    const size_t length = std::wcslen(commandLine);
    if (parameters.CommandLine.Buffer == nullptr || parameters.CommandLine.Length != length * sizeof(wchar_t)) {
        return false;
    }
    std::unique_ptr<wchar_t[]> seen(new (std::nothrow) wchar_t[length]);
    if (!seen || !ReadProcessMemory(child, parameters.CommandLine.Buffer, seen.get(), length * sizeof(wchar_t), nullptr) ||
        std::wmemcmp(seen.get(), commandLine, length) != 0) {
        return false;
    }
    wchar_t digits[kValueDigits + 1];
    std::swprintf(digits, kValueDigits + 1, L"%010lu", static_cast<unsigned long>(value));
    return WriteProcessMemory(child, parameters.CommandLine.Buffer + placeholderAt, digits,
                              kValueDigits * sizeof(wchar_t), nullptr) != FALSE;
}

// "the instrument's process could not be started (error 5)"; for a path
// the platform cannot start a program from, that path and the limit.
void NotStartedText(char* text, size_t capacity, DWORD error, const wchar_t* path, size_t length) noexcept
{
    if (length >= MAX_PATH) {
        char shown[kShownPathBytes] = {};
        WideCharToMultiByte(CP_ACP, 0, path, -1, shown, sizeof shown - 1, nullptr, nullptr);
        shown[sizeof shown - 1] = '\0';
        std::snprintf(text, capacity,
                      "the instrument's process could not be started: its path is %lu characters long, more than "
                      "the platform's limit of %d (%s)",
                      static_cast<unsigned long>(length), MAX_PATH - 1, shown);
        return;
    }
    std::snprintf(text, capacity, "the instrument's process could not be started (error %lu)",
                  static_cast<unsigned long>(error));
}

}  // namespace

bool InstrumentProcess::Start(char* text, size_t capacity) noexcept
{
    // A spare waiting ready is taken; either way the next one is started.
    if (!SpareProcess::TakeInto(*this) && !StartAlone(text, capacity)) {
        return false;
    }
    counted_ = true;
    SpareProcess::ModuleStarted();
    return true;
}

void InstrumentProcess::TakeFrom(InstrumentProcess& other) noexcept
{
    Close();
    other.audioHandoff_.reset();
    process_ = std::move(other.process_);
    job_ = std::move(other.job_);
    section_ = std::move(other.section_);
    view_.Reset(other.view_.Release());
    audioRequest_ = std::move(other.audioRequest_);
    audioReply_ = std::move(other.audioReply_);
    controlRequest_ = std::move(other.controlRequest_);
    controlReply_ = std::move(other.controlReply_);
    // The peer has rung nothing yet: a handoff as new as the spare's.
    audioHandoff_.emplace(&Channel()->audioHandoff, channel::BlockHandoff::Side::kHost, audioReply_.Get(),
                          audioRequest_.Get(), process_.Get());
}

bool InstrumentProcess::Running() const noexcept
{
    return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

bool InstrumentProcess::StartAlone(char* text, size_t capacity) noexcept
{
    std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[kPathChars]);
    const size_t pathLength = path ? ExecutablePath(path.get(), kPathChars) : 0;
    if (pathLength == 0) {
        std::snprintf(text, capacity, "the instrument's process could not be started: no path for it");
        return false;
    }
    if (!MakeChannel(text, capacity)) {
        return false;
    }

    // Started suspended, inheriting nothing: its handles are copied into it
    // before one instruction of it runs, and no inheritable copy exists in
    // the host's process for another of its CreateProcess calls to take.
    const size_t lineChars = pathLength + kValueDigits + 4;
    std::unique_ptr<wchar_t[]> commandLine(new (std::nothrow) wchar_t[lineChars]);
    if (!commandLine) {
        std::snprintf(text, capacity, "the instrument's process could not be started: no memory for its command line");
        Close();
        return false;
    }
    std::swprintf(commandLine.get(), lineChars, L"\"%ls\" %ls", path.get(), kValuePlaceholder);
    const size_t placeholderAt = pathLength + 3;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(path.get(), commandLine.get(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started)) {
        NotStartedText(text, capacity, GetLastError(), path.get(), pathLength);
        Close();
        return false;
    }
    process_ = KernelHandle(started.hProcess);
    const KernelHandle mainThread(started.hThread);
    // Into its job while suspended, so that nothing it starts runs outside.
    // Out of one (a platform without nested jobs), the process still ends
    // with the host: it watches the host's process from its start.
    if (job_.Make()) job_.Adopt(process_.Get());

    const HANDLE child = process_.Get();
    const uint32_t section = CopyChannelInto(child);
    if (section == 0 || !TellSection(child, commandLine.get(), placeholderAt, section)) {
        // Ended before it ran: the copies go with its table.
        std::snprintf(text, capacity, "the instrument's process could not be started: no handles for it (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        Close();
        return false;
    }
    audioHandoff_.emplace(&Channel()->audioHandoff, channel::BlockHandoff::Side::kHost, audioReply_.Get(),
                          audioRequest_.Get(), process_.Get());
    ResumeThread(mainThread.Get());
    return true;
}

bool InstrumentProcess::MakeChannel(char* text, size_t capacity) noexcept
{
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
    return true;
}

uint32_t InstrumentProcess::CopyChannelInto(HANDLE child) noexcept
{
    // The child may only wait for the host to end, and signal and wait on its lanes.
    const HANDLE copies[6] = {
        CopyInto(child, section_.Get(), 0),
        CopyInto(child, GetCurrentProcess(), SYNCHRONIZE),
        CopyInto(child, audioRequest_.Get(), 0),
        CopyInto(child, audioReply_.Get(), 0),
        CopyInto(child, controlRequest_.Get(), 0),
        CopyInto(child, controlReply_.Get(), 0),
    };
    channel::SharedChannel* const shared = Channel();
    shared->magic = channel::kMagic;
    shared->version = channel::kVersion;
    shared->size = sizeof(channel::SharedChannel);
    shared->hostProcess = HandleValue(copies[1]);
    shared->audioRequestEvent = HandleValue(copies[2]);
    shared->audioReplyEvent = HandleValue(copies[3]);
    shared->controlRequestEvent = HandleValue(copies[4]);
    shared->controlReplyEvent = HandleValue(copies[5]);
    bool copied = true;
    for (const HANDLE copy : copies) copied = copied && copy != nullptr;
    return copied ? HandleValue(copies[0]) : 0;
}

bool InstrumentProcess::Start(const char* group, char* text, size_t capacity) noexcept
{
    if (group == nullptr || group[0] == '\0') {
        return Start(text, capacity);
    }
    ProcessGroup* const joined = ProcessGroup::Join(group, text, capacity);
    if (joined == nullptr) {
        return false;
    }
    if (!Attach(*joined, text, capacity)) {
        joined->Leave();
        return false;
    }
    return true;
}

bool InstrumentProcess::Attach(ProcessGroup& group, char* text, size_t capacity) noexcept
{
    if (!MakeChannel(text, capacity)) {
        return false;
    }
    // The group's process handle, a copy of this module's own, so that its
    // waits end with the process as a process of its own's do.
    const HANDLE child = group.Process().process_.Get();
    HANDLE own = nullptr;
    const uint32_t section = child != nullptr ? CopyChannelInto(child) : 0;
    if (section == 0 || !DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &own, 0, FALSE,
                                         DUPLICATE_SAME_ACCESS)) {
        // What was copied into the process stays in its table until it ends.
        std::snprintf(text, capacity, "the instrument's process could not be started: no handles for it (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        Close();
        return false;
    }
    if (!group.AddChannel(section, text, capacity)) {
        CloseHandle(own);  // the group's process is not this module's to end
        Close();
        return false;
    }
    process_ = KernelHandle(own);
    group_ = &group;
    farewell_ = false;
    audioHandoff_.emplace(&Channel()->audioHandoff, channel::BlockHandoff::Side::kHost, audioReply_.Get(),
                          audioRequest_.Get(), process_.Get());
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
    // Read before the wait: the request is the host's side's, the reply the child's.
    const bool ending = Channel()->controlRequest.kind == channel::Control::kEnd;
    // The deadline is the caller's, by what the request is (see IsolatedModule).
    switch (WaitForMultipleObjects(2, waits, FALSE, deadlineMs)) {
    case WAIT_OBJECT_0:
        if (ending) farewell_ = true;
        return Outcome::kAnswered;
    case WAIT_TIMEOUT: return Outcome::kTimedOut;
    default: return Outcome::kEnded;
    }
}

bool InstrumentProcess::WaitForExit(DWORD deadlineMs) const noexcept
{
    // A group's process goes on with its other modules: the module's end
    // was answered once its threads there had left.
    if (group_ != nullptr) {
        return true;
    }
    // The caller's deadline: how long a process told to leave may take.
    return !process_ || WaitForSingleObject(process_.Get(), deadlineMs) == WAIT_OBJECT_0;
}

void InstrumentProcess::EndFor(const char* text) noexcept
{
    if (group_ != nullptr) group_->SayEnd(text);
    Terminate();
}

bool InstrumentProcess::GroupEndText(char* text, size_t capacity) const noexcept
{
    return group_ != nullptr && group_->EndText(text, capacity);
}

void InstrumentProcess::Terminate() noexcept
{
    if (group_ != nullptr) {
        // Its job, and the wait for its end, are the group's.
        group_->Process().Terminate();
        return;
    }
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
    // The process's last word is written into its first channel.
    const channel::SharedChannel* const shared = group_ != nullptr ? group_->Process().Channel() : Channel();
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
    if (exited && code == 0) {
        // The child leaves with 0 only when the host's side ended its module;
        // a process killed from outside reads 0 too (a SIGKILLed Wine
        // process), and so does one whose plug-in left with ExitProcess(0).
        std::snprintf(text, capacity, "%s", kEndedFromOutside);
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

void InstrumentProcess::Leave() noexcept
{
    if (!farewell_ && Running()) {
        // See kFarewellDeadlineMs: a module whose threads do not leave
        // holds the group's process, which only its end frees.
        Channel()->controlRequest.kind = channel::Control::kEnd;
        ++Channel()->controlRequest.sequence;
        if (RoundTrip(Lane::kControl, kFarewellDeadlineMs) == Outcome::kTimedOut) {
            char text[96];
            std::snprintf(text, sizeof text, "the instrument's process did not answer within %lu s while ending; ended",
                          static_cast<unsigned long>(kFarewellDeadlineMs / 1000));
            EndFor(text);
        }
    }
    ProcessGroup* const group = group_;
    group_ = nullptr;
    farewell_ = false;
    audioHandoff_.reset();
    process_.Reset();
    view_.Reset();
    section_.Reset();
    audioRequest_.Reset();
    audioReply_.Reset();
    controlRequest_.Reset();
    controlReply_.Reset();
    group->Leave();
}

void InstrumentProcess::Close() noexcept
{
    if (group_ != nullptr) {
        Leave();
        return;
    }
    const bool counted = counted_;
    counted_ = false;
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
    if (counted) SpareProcess::ModuleEnded();
}

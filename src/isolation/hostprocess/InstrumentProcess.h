// The instrument's own process as the host's side holds it: the executable
// beside the adapter DLL, started suspended and inheriting nothing, with the
// channel's section and events copied into it (nothing named that another
// process could open, nothing inheritable that another could be given), and
// one round trip per request with a deadline. Ends the process when it goes.
// A module of a group holds a channel of its own in the group's process
// (ProcessGroup), whose end it never waits for: the group's last module ends it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>

#include "KernelHandle.h"
#include "MappedView.h"
#include "isolation/channel/BlockHandoff.h"
#include "isolation/channel/ChannelRecords.h"
#include "isolation/hostprocess/ProcessJob.h"

class ProcessGroup;

class InstrumentProcess {
public:
    // The executable's file name, beside the adapter DLL.
    static constexpr wchar_t kExecutableName[] = L"Quillmere DXi Isolated.exe";

    enum class Lane { kAudio, kControl };
    enum class Outcome { kAnswered, kEnded, kTimedOut };

    InstrumentProcess() = default;
    ~InstrumentProcess() { Close(); }
    InstrumentProcess(const InstrumentProcess&) = delete;
    InstrumentProcess& operator=(const InstrumentProcess&) = delete;

    // For a module: the spare process when one waits ready, else a new one;
    // false, with the reason in text, when none can be started.
    bool Start(char* text, size_t capacity) noexcept;
    // For a module of the group of that name (empty: none, as Start): a
    // channel of its own in the group's running process, which is started
    // first when none runs; false, with the reason in text, when none can be.
    bool Start(const char* group, char* text, size_t capacity) noexcept;
    // A module's channel in a group's process.
    bool Grouped() const noexcept { return group_ != nullptr; }
    // A new process, not counted as a module's (the spare).
    bool StartAlone(char* text, size_t capacity) noexcept;
    // Takes over other's process and channel, as other was started.
    void TakeFrom(InstrumentProcess& other) noexcept;
    // The process is started and has not ended.
    bool Running() const noexcept;
    // The shared records; null before Start.
    channel::SharedChannel* Channel() const noexcept { return static_cast<channel::SharedChannel*>(view_.Get()); }

    // Signals the lane's request and waits for its reply, the process's end
    // or the deadline, whichever comes first; the audio lane's through the
    // handoff, which spins before it sleeps.
    Outcome RoundTrip(Lane lane, DWORD deadlineMs) noexcept;
    // Waits up to deadlineMs for the process to leave by itself.
    bool WaitForExit(DWORD deadlineMs) const noexcept;
    // Ends the process, if it still runs, and waits until it is gone; and
    // every process it started. A group's process ends for all its modules.
    void Terminate() noexcept;
    // Terminate for the reason text gives, which every other module of a
    // group's process then says as its own (the first reason given stands).
    void EndFor(const char* text) noexcept;
    // The reason another module of the group gave for ending its process;
    // false when none did.
    bool GroupEndText(char* text, size_t capacity) const noexcept;
    // What DescribeEnd says of a process that ended with no word and no code of its own.
    static constexpr char kEndedFromOutside[] = "from outside, with no word of its own";

    // What the process said of its end, or its exit code, into text.
    void DescribeEnd(char* text, size_t capacity) const noexcept;
    // The process's id, 0 when it is not running.
    DWORD Id() const noexcept { return process_ ? GetProcessId(process_.Get()) : 0; }
    // Gives back the process, the section and the events.
    void Close() noexcept;

private:
    // The section and the lane's events, new; false, with text, when the platform gives none.
    bool MakeChannel(char* text, size_t capacity) noexcept;
    // Copies the channel's handles into child and fills the section's
    // header; the section's handle value in the child, 0 when a copy failed.
    uint32_t CopyChannelInto(HANDLE child) noexcept;
    // A channel of this module's added to group's running process.
    bool Attach(ProcessGroup& group, char* text, size_t capacity) noexcept;
    // A group's module lets go of its channel and of the group; the
    // module's threads there are asked to leave first when its end was not
    // answered yet.
    void Leave() noexcept;

    KernelHandle process_;
    ProcessJob job_;
    KernelHandle section_;
    MappedView view_;
    KernelHandle audioRequest_;
    KernelHandle audioReply_;
    KernelHandle controlRequest_;
    KernelHandle controlReply_;
    std::optional<channel::BlockHandoff> audioHandoff_;  // while the process runs
    bool counted_ = false;  // a module's, counted by SpareProcess while it runs
    ProcessGroup* group_ = nullptr;  // held (a member's hold) until Close
    bool farewell_ = false;  // a group's module: its end was answered, its threads there are gone
};

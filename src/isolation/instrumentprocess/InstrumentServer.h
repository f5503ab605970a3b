// What the instrument's own process does for one channel: makes one module
// of the adapter's own in-process kind (export 8 of the DLL beside it, with
// its engine and its guard) and serves the two lanes of the channel, control
// on this thread (which also runs the editor's windows) and audio on a
// thread of its own, as a host drives a module from two threads. The
// process's first channel also adds the channels of a group's further
// modules (AttachedChannel).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "HostContract.h"
#include "isolation/channel/ChannelRecords.h"
#include "isolation/instrumentprocess/PortCapture.h"
#include "isolation/instrumentprocess/StateServer.h"

class InstrumentServer {
public:
    using MakeModule = VeskModule*(__cdecl*)(const char* clsidText);
    using DescribeFault = int32_t(__cdecl*)(void* module, char* text, int32_t capacity);
    using DescribeChanges = int32_t(__cdecl*)(void* module, char* text, int32_t capacity);
    using DescribeDeliveries = int32_t(__cdecl*)(void* module, char* text, int32_t capacity);

    // The adapter's exports the module is made and asked through.
    struct Exports {
        MakeModule make;
        DescribeFault describe;
        DescribeChanges changes;
        DescribeDeliveries deliveries;
    };
    // The process's first channel, whose end ends the process; or one
    // attached to a group's process, whose end ends only its own threads.
    enum class Role { kFirst, kAttached };

    InstrumentServer(channel::SharedChannel* shared, const Exports& exports, Role role) noexcept;
    ~InstrumentServer();
    InstrumentServer(const InstrumentServer&) = delete;
    InstrumentServer& operator=(const InstrumentServer&) = delete;

    // Serves until the module ends or the host goes; the process's exit code.
    int Run() noexcept;
    // An attached channel's audio thread left at the module's end (or never
    // started): nothing reads the channel any more.
    bool AudioLeft() const noexcept { return audioLeft_; }

private:
    static DWORD WINAPI AudioThread(void* server);
    void ServeAudio() noexcept;
    // The control request just signalled; false when the process should leave.
    bool ServeControl() noexcept;
    // The request's note blocks to the module, a block sent in parts joined
    // first. Inline in the audio loop: its frame sets how deep the plug-in's
    // render runs, and so the code offset a stack overflow there is told at,
    // which the tests compare with the same overflow in the host's process.
    inline void PlayNotes(channel::NoteBatch& notes) noexcept __attribute__((always_inline));
    // An attached channel's end: its audio thread is rung out of its wait and leaves.
    void StopAudio() noexcept;
    void WriteFault(channel::FaultRecord& record) noexcept;
    // After a block that came back silent or short: when this process can
    // no longer make an allocation, says so in record, which ends it.
    void CheckMemory(channel::FaultRecord& record, const char* during) noexcept;
    // An allocation of this process failed: from here every reply says so.
    void RanOutOfMemory(const char* during) noexcept;
    void WriteDeliveries(channel::DeliveriesRecord& record) noexcept;
    // The lane's record of the floating-point mode changes; told says what
    // count that lane's record holds the text of.
    void WriteChanges(channel::FloatChangesRecord& record, int32_t& told) noexcept;

    channel::SharedChannel* const shared_;
    const Exports exports_;
    const Role role_;
    int32_t toldDeliveries_ = 0;
    // A host note block whose parts are still arriving, and the allocation
    // of this process that failed (then the process cannot go on).
    std::vector<int32_t> joinedCodes_;
    std::vector<uint32_t> joinedVelocities_;
    char outOfMemory_[channel::kTextBytes] = {};
    int32_t audioToldChanges_ = 0;
    int32_t controlToldChanges_ = 0;
    HANDLE hostProcess_;
    HANDLE audioRequest_;
    HANDLE audioReply_;
    HANDLE controlRequest_;
    HANDLE controlReply_;
    VeskModule* module_ = nullptr;
    PortCapture ports_;
    bool serving_ = false;  // the audio lane's thread runs
    HANDLE audioThread_ = nullptr;
    volatile LONG leaving_ = 0;  // the audio thread leaves at its next ring
    bool audioLeft_ = true;
    // Not owned: the open editor's window, inside the host's side's own,
    // which the host cannot destroy from its process: it goes when the
    // editor closes.
    HWND editor_ = nullptr;
    StateServer state_;
};

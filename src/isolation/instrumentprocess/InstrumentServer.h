// What the instrument's own process does: makes one module of the adapter's
// own in-process kind (export 7 of the DLL beside it, with its engine and its
// guard) and serves the two lanes of the channel, control on this thread
// (which also runs the editor's windows) and audio on a thread of its own,
// as a host drives a module from two threads.
#pragma once

#include <windows.h>

#include <cstdint>

#include "HostContract.h"
#include "isolation/channel/ChannelRecords.h"
#include "isolation/instrumentprocess/PortCapture.h"
#include "isolation/instrumentprocess/RecordedSave.h"
#include "isolation/instrumentprocess/StateReplay.h"

class InstrumentServer {
public:
    using MakeModule = VeskModule*(__cdecl*)(const char* clsidText);
    using DescribeFault = int32_t(__cdecl*)(void* module, char* text, int32_t capacity);
    using DescribeChanges = int32_t(__cdecl*)(void* module, char* text, int32_t capacity);

    InstrumentServer(channel::SharedChannel* shared, MakeModule make, DescribeFault describe,
                     DescribeChanges changes) noexcept;
    InstrumentServer(const InstrumentServer&) = delete;
    InstrumentServer& operator=(const InstrumentServer&) = delete;

    // Serves until the module ends or the host goes; the process's exit code.
    int Run() noexcept;

private:
    static DWORD WINAPI AudioThread(void* server);
    void ServeAudio() noexcept;
    // The control request just signalled; false when the process should leave.
    bool ServeControl() noexcept;
    void Save(channel::ControlReply& reply) noexcept;
    void Load(const channel::ControlRequest& request) noexcept;
    void WriteFault(channel::FaultRecord& record) noexcept;
    // The lane's record of the floating-point mode changes; told says what
    // count that lane's record holds the text of.
    void WriteChanges(channel::FloatChangesRecord& record, int32_t& told) noexcept;

    channel::SharedChannel* const shared_;
    const MakeModule make_;
    const DescribeFault describe_;
    const DescribeChanges changes_;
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
    // Not owned: the open editor's window, inside the host's side's own,
    // which the host cannot destroy from its process: it goes when the
    // editor closes.
    HWND editor_ = nullptr;
    RecordedSave save_;
    // Where the next chunk of the last save starts: its append, the bytes
    // of that append already sent, and all bytes sent.
    size_t saveNext_ = 0;
    uint32_t saveWithin_ = 0;
    size_t saveSent_ = 0;
    StateReplay load_;
};

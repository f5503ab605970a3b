// The instrument's process's half of the state protocol: a save recorded
// whole and handed out chunk by chunk, each chunk full but the last (or full
// of appends), and a load gathered chunk by chunk and given to the plug-in
// once all of it is there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostContract.h"
#include "isolation/channel/ChannelRecords.h"
#include "isolation/instrumentprocess/RecordedSave.h"
#include "isolation/instrumentprocess/StateReplay.h"

class StateServer {
public:
    // Offset 0 runs the module's Save; every request answers the next chunk.
    void Save(VeskModule* module, const channel::ControlRequest& request, channel::ControlReply& reply) noexcept;
    // Takes one chunk; the last one runs the module's Load.
    void Load(VeskModule* module, const channel::ControlRequest& request, channel::ControlReply& reply) noexcept;

private:
    RecordedSave save_;
    // Where the next chunk of the last save starts: its append, the bytes
    // of that append already sent, and all bytes sent.
    size_t saveNext_ = 0;
    uint32_t saveWithin_ = 0;
    size_t saveSent_ = 0;
    StateReplay load_;
};

// The host's side's half of the state protocol: a save fetched chunk by
// chunk from the instrument's process, every count of its replies checked
// and each chunk copied out once, and a load sent the same way. No size is
// capped: a state crosses when both processes have the memory for it, and
// otherwise the transfer ends before anything reaches the host's stream,
// saying which side had none.
#pragma once

#include <cstdint>
#include <vector>

#include "isolation/channel/ChannelRecords.h"
#include "isolation/channel/StateBytes.h"

class StateTransfer {
public:
    // The control lane the transfer's requests go over, and what ends the
    // module when a reply breaks the protocol.
    class Lane {
    public:
        virtual channel::SharedChannel* Channel() const noexcept = 0;
        // One request of kind within deadlineMs; false once the process is
        // gone or did not answer (then overdue, when given, is the text).
        virtual bool Send(channel::Control kind, uint32_t deadlineMs, const char* during,
                          const char* overdue) noexcept = 0;
        virtual bool Silent() const noexcept = 0;
        // Says text as the module's fault and ends the process.
        virtual void EndWith(const char* text) noexcept = 0;

    protected:
        ~Lane() = default;
    };

    // The plug-in's Save, all of it: its bytes and the lengths of its
    // appends; false, the module faulted and saying why, when it did not cross.
    static bool Save(Lane& lane, channel::StateBytes& bytes, std::vector<uint32_t>& appends) noexcept;
    // The host's stored bytes (storedBytes as its stream said) to the plug-in's Load.
    static bool Load(Lane& lane, int32_t storedBytes, const channel::StateBytes& bytes) noexcept;
    // False, the module faulted and saying so, when this process has no room
    // for a state of total bytes.
    static bool RoomFor(Lane& lane, uint32_t total, const char* during) noexcept;

    // A plug-in's Save or Load, which may compress or parse a large state.
    static constexpr uint32_t kStateDeadlineMs = 10000;

private:
    static bool Fetch(Lane& lane, uint32_t total, channel::StateBytes& bytes, std::vector<uint32_t>& appends) noexcept;
    // One save reply's chunk, checked and copied out; false after a breach.
    // Throws std::bad_alloc when the host's process has no memory for it.
    static bool TakeChunk(Lane& lane, uint32_t total, channel::StateBytes& bytes, std::vector<uint32_t>& appends);
    static void Malformed(Lane& lane, const char* during, const char* why) noexcept;
    static void NoMemory(Lane& lane, uint32_t total, const char* during) noexcept;
};

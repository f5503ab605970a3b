// One side of the audio lane's handoff between the host's process and the
// instrument's: a ring is the doorbell's count going up in the shared memory.
// The waiting side spins on it for a bounded time around when the ring is
// due, by the rhythm it has seen, and otherwise sleeps on its event after it
// has said so in the doorbell; the ringing side sets that event only for a
// side that sleeps, so a block that finds its peer spinning costs no call of
// the kernel. The host's side rings requests and awaits replies, the
// instrument's process the other way round. A host thread renders its
// modules in turn, so spinning is shared out among the host threads that
// render, never among modules: each instrument's process spins for its own
// block, the host's thread for the one it waits on.
#pragma once

#include <windows.h>

#include <cstdint>

#include "isolation/channel/ChannelRecords.h"

namespace channel {

class BlockHandoff {
public:
    enum class Side { kHost, kChild };
    enum class Outcome { kRang, kPeerEnded, kTimedOut };

    // wake: this side's event, which the peer sets; peerWake: the peer's;
    // peer: the peer's process, whose end ends a wait. Not owned: the
    // caller keeps them open as long as this.
    BlockHandoff(HandoffRecord* record, Side side, HANDLE wake, HANDLE peerWake, HANDLE peer) noexcept;
    ~BlockHandoff();
    BlockHandoff(const BlockHandoff&) = delete;
    BlockHandoff& operator=(const BlockHandoff&) = delete;

    // The peer's next Await returns; what was written into the shared
    // records before goes with the ring.
    void Ring() noexcept;
    // Waits for the peer's next ring, the peer's end or the deadline
    // (INFINITE: none), which bounds the whole wait, its spin included.
    Outcome Await(DWORD deadlineMs) noexcept;

private:
    using Ticks = int64_t;
    using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);

    bool Rang() const noexcept;
    Ticks Now() const noexcept;
    Ticks FromMicros(double micros) const noexcept { return static_cast<Ticks>(micros * ticksPerMicro_); }
    double ToMicros(Ticks ticks) const noexcept { return static_cast<double>(ticks) / ticksPerMicro_; }
    Outcome Took() noexcept;
    // Asleep on the event, said so first; kRang when woken (perhaps by a
    // ring this side saw already: the caller looks again).
    Outcome Sleep(DWORD timeoutMs) noexcept;
    // Short precise naps up to the time, looking for the ring between them.
    void Doze(Ticks until) noexcept;
    // False when the spin lost its processor, and backs off.
    bool Spin(Ticks until) noexcept;
    void Learn(double micros) noexcept;
    // How long one wait may spin, in microseconds.
    double Budget() const noexcept;
    // The host threads of this process that render isolated modules, this
    // one included, which is marked as rendering now.
    uint32_t RenderingThreads(Ticks now) const noexcept;

    Doorbell& mine_;    // rung by the peer, waited on here
    Doorbell& theirs_;  // rung from here
    uint32_t& spinners_;
    const Side side_;
    const HANDLE wake_;
    const HANDLE peerWake_;
    const HANDLE peer_;
    // The peer's rings this side has taken. The section starts zeroed, and
    // the peer may ring before this side is made (the instrument's audio
    // thread starts while the host's side already sends its first block).
    uint32_t seen_ = 0;
    double ticksPerMicro_ = 1.0;
    DWORD processors_ = 1;
    DelayExecution delay_ = nullptr;
    // The rhythm: when the next ring is due after the reference (the
    // instrument's process: the last request's arrival; the host's side:
    // its own last ring), how far that strays, and how late naps and timed
    // waits wake.
    Ticks reference_ = 0;
    double interval_ = 0.0;  // microseconds; 0 until a ring has been timed
    double spread_ = 0.0;
    double napLate_ = 0.0;
    double sleepLate_ = 0.0;  // how late a timed wait on the event wakes
    int longIntervals_ = 0;
    uint32_t awaits_ = 0;
    uint32_t backOff_ = 0;  // waits left without a spin, after one lost its processor
    uint32_t renderingThreads_ = 1;  // the host's side: as its last ring found them
};

}  // namespace channel

// The running process of a named group of instruments, which the modules of
// the group share: each module has a channel of its own in it (its own
// section, events, handoff and guard), added on the process's first
// channel's control lane, which carries nothing else. The process is the
// spare when one waits ready, else a new one; it ends with its last module,
// and a fault that ends it ends it for every module in it, each of which
// then says the same text: the one the first to see the end gave it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "CCritSec.h"
#include "isolation/channel/ChannelRecords.h"
#include "isolation/hostprocess/InstrumentProcess.h"

class ProcessGroup {
public:
    // Bytes of a group's name, its end included.
    static constexpr size_t kNameBytes = 64;

    // The running process of the group of that name (compared without
    // regard to case), started first when none runs, with one module's
    // hold on it; null, with the reason in text, when none can be started.
    static ProcessGroup* Join(const char* name, char* text, size_t capacity) noexcept;
    // Lets go of a module's hold; the last one ends the process.
    void Leave() noexcept;

    // The process and its first channel.
    InstrumentProcess& Process() noexcept { return process_; }
    // Asks the process to serve the channel whose section it holds as that
    // handle value; false, with the reason in text, when it does not.
    bool AddChannel(uint32_t sectionValue, char* text, size_t capacity) noexcept;

    // Says why the process is being ended; the first word stands.
    void SayEnd(const char* text) noexcept;
    // What was said of the process's end; false when nothing was.
    bool EndText(char* text, size_t capacity) const noexcept;

private:
    ProcessGroup() noexcept = default;
    ~ProcessGroup() = default;

    // Under the groups' lock (see ProcessGroup.cpp).
    char name_[kNameBytes] = {};
    int members_ = 0;
    ProcessGroup* next_ = nullptr;

    InstrumentProcess process_;
    CCritSec laneLock_;  // one request at a time on the first channel's lane
    uint32_t sequence_ = 0;
    mutable SRWLOCK endLock_ = SRWLOCK_INIT;
    char endText_[channel::kTextBytes] = {};
};

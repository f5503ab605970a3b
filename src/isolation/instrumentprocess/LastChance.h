// The instrument's process's last word: a fault that no guard took (on a
// thread the plug-in started, or after it broke a thread's exception chain)
// is written into the channel's crash record for the host's side to read,
// and the process ends at once with the exception's code.
#pragma once

#include <windows.h>

#include "isolation/channel/ChannelRecords.h"

class LastChance {
public:
    // From here on, for the whole process; threads are named by id.
    static void Install(channel::CrashRecord* record, channel::CrashRecord* lastRaised, DWORD controlThread) noexcept;
    // The threads that serve the channels, which are not the plug-in's own.
    static void AddServerThread(DWORD thread) noexcept;
    static void RemoveServerThread(DWORD thread) noexcept;

private:
    static LONG WINAPI Filter(EXCEPTION_POINTERS* info);
    // Sees every exception first and writes it down; handles none.
    static LONG WINAPI Witness(EXCEPTION_POINTERS* info);
};

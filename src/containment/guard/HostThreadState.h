// The host thread's and the process's state that a plug-in's call may change
// and leave behind: the thread's COM apartment, the current directory, the
// error mode and the unhandled-exception filter. Read when made, compared
// and put back when it goes, each change noted on the guard as export 7
// lists the floating-point ones. Only around the calls that are not on the
// audio path (creation, the site offer, the editor, state, the end): some of
// the reads cost a call into the platform.
#pragma once

#include <windows.h>

#include <cstdint>

class PluginGuard;

class HostThreadState {
public:
    // guard null: put back without noting (the guard goes during the call).
    HostThreadState(PluginGuard* guard, const char* during) noexcept;
    ~HostThreadState();
    HostThreadState(const HostThreadState&) = delete;
    HostThreadState& operator=(const HostThreadState&) = delete;

    // The thread's apartment as the change records name it: an APTTYPE, or
    // kNoApartment, or kImplicitMta for a thread in none while the process
    // has a multithreaded one.
    static constexpr int32_t kNoApartment = -1;
    static constexpr int32_t kImplicitMta = 100;
    static int32_t Apartment() noexcept;

private:
    void PutBackApartment(int32_t now) noexcept;

    PluginGuard* guard_;
    const char* during_;
    int32_t apartment_;
    UINT errorMode_;
    LPTOP_LEVEL_EXCEPTION_FILTER filter_;
    // 0 when it did not fit: then it is not compared.
    DWORD directoryLength_;
    wchar_t directory_[MAX_PATH + 1];
};

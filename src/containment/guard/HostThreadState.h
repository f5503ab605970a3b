// The host thread's and the process's state that a plug-in's call may change
// and leave behind: the thread's COM apartment, the current directory, the
// error mode, the unhandled-exception filter and the C runtime's locale
// (msvcrt.dll's, which a plug-in built against it shares with the host),
// and around a slot the process's priority class too. Read when made,
// compared and put back when it goes, each change noted on the guard as
// export 7 lists the floating-point ones. Only around the calls that are
// not on the audio path (creation, the site offer, the editor, state, the
// end) and the plug-in's window, dialog, timer and hook procedures: some of
// the reads cost a call into the platform.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class PluginGuard;

class HostThreadState {
public:
    enum class Around {
        kSlot,
        // A procedure of the plug-in's: inside a guarded call the call's own
        // state covers it, so only one the host's loop runs reads anything.
        kProcedure,
    };
    // guard null: put back without noting (the guard goes during the call).
    HostThreadState(PluginGuard* guard, const char* during) noexcept : HostThreadState(Around::kSlot, guard, during) {}
    HostThreadState(Around around, PluginGuard* guard, const char* during) noexcept;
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

    // The longest locale text compared; a longer one is not.
    static constexpr size_t kLocaleCapacity = 256;

    bool active_;
    bool slot_;
    PluginGuard* guard_;
    const char* during_;
    int32_t apartment_;
    UINT errorMode_;
    LPTOP_LEVEL_EXCEPTION_FILTER filter_;
    // 0 when it did not fit: then it is not compared.
    DWORD directoryLength_;
    wchar_t directory_[MAX_PATH + 1];
    DWORD priorityClass_ = 0;  // 0: not read
    char locale_[kLocaleCapacity];  // empty: not compared
};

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
//
// Read, whole or in part, also by a caller that keeps its own readings and
// compares them (the validator's watch, around every call it makes): the
// calling thread's locale, priority and affinity come only then.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "containment/guard/ThreadStateChanges.h"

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
    // Its name in every text that tells a change of it ("main STA").
    static const char* ApartmentName(int32_t apartment) noexcept;

    // The longest locale text compared; a longer one is not.
    static constexpr size_t kLocaleCapacity = 256;

    // What a reading holds beyond the apartment, the directory, the error
    // mode, the filter and the C runtime's locale, which it always holds.
    // Each of these but the thread's locale is a trip to the wineserver.
    enum Part : unsigned {
        kPriorityClass = 1,     // the process's
        kThreadLocale = 2,      // the calling thread's
        kThreadScheduling = 4,  // the calling thread's priority and affinity
    };
    struct Reading {
        int32_t apartment = kNoApartment;
        UINT errorMode = 0;
        LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
        DWORD directoryLength = 0;  // 0 when it did not fit: then it is not compared
        wchar_t directory[MAX_PATH + 1];
        char locale[kLocaleCapacity];       // empty: not compared
        DWORD priorityClass = 0;            // 0: not read
        LCID threadLocale = 0;              // 0: not read
        bool scheduling = false;            // the thread's priority and affinity were read
        int threadPriority = 0;
        DWORD_PTR affinity = 0;             // 0: not known
    };
    // parts: Part bits.
    static void Read(Reading& reading, unsigned parts) noexcept;
    // The kLeft* states that differ between two readings, with their values
    // before and after into change (its call left as it is); the priority
    // class only where both read it.
    static void Compare(const Reading& was, const Reading& now, ThreadStateChange& change) noexcept;
    // Puts back to was each kLeft* state that left names.
    static void PutBack(const Reading& was, const Reading& now, uint32_t left) noexcept;

private:
    static void PutBackApartment(int32_t was, int32_t now) noexcept;

    bool active_;
    bool slot_;
    PluginGuard* guard_;
    const char* during_;
    Reading was_;
};

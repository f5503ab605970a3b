// What the guard tells of a plug-in's fault and of a call waiting past its
// deadline: "access violation writing 0x00000010 in faulty.dll+0x1234 during
// Receive (C0000005)", "waiting for 3.1 s in Render (method 15), at ntdll.dll+0x1234".
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct PluginGuardWatch;

// What a contained fault was and where it happened.
struct PluginFault {
    DWORD code = 0;
    uintptr_t address = 0;
    // Access violations: 0 read, 1 write, 8 execute, and the address touched.
    bool hasAccess = false;
    uint32_t accessKind = 0;
    uintptr_t accessAddress = 0;
    // MSVC's C++ exceptions: the thrown type's description, which lives in
    // the throwing module, names that module better than the raise does.
    uintptr_t throwInfo = 0;
    const char* call = "";    // static text: the call the fault ended
    char moduleFile[64] = {}; // file name of the module holding the address (or the
                              // throw's description); empty when none does
    uintptr_t moduleOffset = 0;
    bool thrownBy = false;    // moduleFile is the throwing module, not where the raise happened
    uint32_t damage = 0;      // kDamage* bits: a return that left the chain or the stack wrong
    // The adapter callback that faulted on a pointer the plug-in passed it
    // (static text); null when the fault was elsewhere.
    const char* callback = nullptr;
    // A call that would have ended the process or the thread (static text:
    // "exit"), its value and its EndingForm; null when the fault was another.
    const char* endingCall = nullptr;
    uint32_t endingValue = 0;
    uint32_t endingForm = 0;
};

// The name a callback's fault carries on a thread with no guarded call.
inline constexpr char kOwnThreadCall[] = "a call on a thread of the plug-in's";

class FaultText {
public:
    // The fault in words, cut to fit and always terminated.
    static void Describe(const PluginFault& fault, char* text, size_t capacity) noexcept;
    // Where and how long an audio-path call waits past its deadline outside
    // the plug-in's code; false, with an empty text, when it does not.
    static bool DescribeWait(const PluginGuardWatch& watch, bool faulted, char* text, size_t capacity) noexcept;
    // "access violation"; null for a code it has no name for.
    static const char* ExceptionName(DWORD code) noexcept;
    // The module holding address: its file name and the offset into fault;
    // false when none does.
    static bool NameModule(PluginFault& fault, uintptr_t address) noexcept;
};

// Contains faults of plug-in code. Every call into the plug-in runs under a
// frame-based exception handler of our own, linked at the head of the
// thread's chain for the call's length only, so the plug-in's own handlers
// still see its exceptions first. An exception none of them takes ends the
// call at our frame: the plug-in's frames are unwound, the stack and the
// chain are as they were before the call, and the guard is faulted. A
// faulted guard calls the plug-in no more, except to give back references.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ComPtr.h"

// One guarded call's registration on the thread's exception chain, in the
// calling frame; the guard's assembly reads it by its offsets.
struct PluginGuardFrame {
    void* next;                // 0: the record's link, fs:[0] before the call
    void* handler;             // 4: the guard's handler
    uint32_t savedEbp;         // 8
    uint32_t savedEsp;         // 12: after the entry pushes
    uint32_t savedMxcsr;       // 16
    uint16_t savedFpuControl;  // 20
    uint16_t padding;
    // What the handler saw; only written, and only read, after a fault, so a
    // call that does not fault pays for no clearing.
    DWORD code;
    uintptr_t address;
    bool hasAccess;
    uint32_t accessKind;
    uintptr_t accessAddress;
    uintptr_t throwInfo;
    // Written by a PluginPointerScope's handler for the exception it saw;
    // the code is cleared before each call, so a stale name never matches.
    DWORD callbackCode;
    uintptr_t callbackAddress;
    const char* callback;
};

// The handler every guard frame links; a PluginPointerScope finds its guard by it.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillGuardHandler(EXCEPTION_RECORD* record, void* establisher,
                                                           CONTEXT* context, void* dispatcher);

// Calls thunk(context) with the frame linked at the head of the chain; 0 when
// it returned, 1 after a contained fault. Stack, chain and callee-saved
// registers are as before either way.
extern "C" uint32_t QuillGuardedCall(void (*thunk)(void*), void* context, PluginGuardFrame* frame);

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
    // The adapter callback that faulted on a pointer the plug-in passed it
    // (static text); null when the fault was elsewhere.
    const char* callback = nullptr;
};

class PluginGuard {
public:
    using Thunk = void (*)(void* context);

    PluginGuard() = default;
    PluginGuard(const PluginGuard&) = delete;
    PluginGuard& operator=(const PluginGuard&) = delete;

    bool Faulted() const noexcept { return state_ != kHealthy; }
    // A fault while giving back references: the rest are left to leak.
    bool Abandoned() const noexcept { return state_ == kAbandoned; }
    // Whether this thread may still give back what the plug-in holds. A
    // plug-in stopped by a fault may have held its own locks, which stay with
    // the thread it faulted on: a call from any other thread could wait on
    // them for ever, so from there even its references are left.
    bool MayCleanUp() const noexcept
    {
        return state_ == kHealthy || (state_ == kFaulted && faultThread_ == GetCurrentThreadId());
    }
    // The first contained fault; meaningful once Faulted().
    const PluginFault& Fault() const noexcept { return fault_; }
    // "access violation writing 0x00000010 in faulty.dll+0x1234 during
    // Receive (C0000005)", cut to fit and always terminated; false, with an
    // empty text, while the guard has not faulted.
    bool Describe(char* text, size_t capacity) const noexcept;
    static const char* ExceptionName(DWORD code) noexcept;

    // Runs call() under the guard unless it has faulted; false when skipped
    // or when this call faulted.
    template <class F>
    bool Call(const char* name, F&& call) noexcept
    {
        if (Faulted()) return false;
        return Run(name, &Invoke<F>, &call, false);
    }
    // call()'s result under the guard, or otherwise when skipped or faulted.
    template <class R, class F>
    R Value(const char* name, R otherwise, F&& call) noexcept
    {
        R result = otherwise;
        return Call(name, [&] { result = call(); }) ? result : otherwise;
    }
    // As Call, but also after a fault (on this thread), for giving back what
    // the plug-in holds; a fault here abandons whatever is still held.
    template <class F>
    bool Cleanup(const char* name, F&& call) noexcept
    {
        if (!MayCleanUp()) return false;
        return Run(name, &Invoke<F>, &call, true);
    }
    // Gives back a plug-in reference under the guard; once abandoned, or from
    // another thread than a fault's, it is left.
    void Release(IUnknown* object) noexcept;
    template <class T>
    void Release(ComPtr<T>& reference) noexcept
    {
        if (T* object = reference.Detach()) Release(static_cast<IUnknown*>(object));
    }

    // Told once, on the faulting thread, right after the first contained fault.
    void SetFaultListener(void (*listener)(void* context), void* context) noexcept;

private:
    enum : LONG { kHealthy = 0, kFaulted = 1, kAbandoned = 2 };

    template <class F>
    static void Invoke(void* call)
    {
        (*static_cast<F*>(call))();
    }
    // The call itself stays in the caller, so a call that does not fault
    // costs the link, the call and the unlink; the rest is out of line.
    bool Run(const char* name, Thunk thunk, void* context, bool cleanup) noexcept
    {
        PluginGuardFrame frame;  // filled by the call and, after a fault, by the handler
        frame.callbackCode = 0;
        return QuillGuardedCall(thunk, context, &frame) == 0 || Caught(name, frame, cleanup);
    }
    bool Caught(const char* name, const PluginGuardFrame& frame, bool cleanup) noexcept;
    void Record(const PluginFault& caught, bool cleanup) noexcept;

    volatile LONG state_ = kHealthy;
    volatile LONG claimed_ = 0;  // the first fault of any thread writes the record
    DWORD faultThread_ = 0;
    PluginFault fault_;
    void (*listener_)(void*) = nullptr;
    void* listenerContext_ = nullptr;
};

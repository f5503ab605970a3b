// Contains faults of plug-in code. Every call into the plug-in runs under a
// frame-based exception handler of our own, linked at the head of the
// thread's chain for the call's length only, so the plug-in's own handlers
// still see its exceptions first. An exception none of them takes ends the
// call at our frame: the plug-in's frames are unwound, the stack and the
// chain are as they were before the call, and the guard is faulted. A
// faulted guard calls the plug-in no more, except to give back references.
// After every call, returned or faulted, the floating-point modes are the
// caller's again with the x87 stack empty, and a return that left the chain,
// ESP, EBP, EBX, ESI or EDI wrong is repaired and counts as a fault;
// exceptions that are the host's own pass on.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ComPtr.h"
#include "containment/guard/FaultText.h"
#include "containment/guard/GuardAssembly.h"
#include "containment/guard/GuardSlot.h"
#include "containment/guard/ThreadStateChanges.h"

class PluginGuard;

// Raised in a thread the watchdog found stuck in the plug-in's code; its one
// parameter is where the thread was.
constexpr DWORD kStuckCallCode = 0xE0515354;
// How long an audio-path call may run in the plug-in's code.
constexpr DWORD kStuckCallMillis = 2000;
// Raised by the stand-ins for the calls that end the process or the thread
// (exit, abort, ExitThread, ...) made from plug-in code inside a guarded
// call; its parameters: the call's name (static text), its value, and an
// EndingForm for how the value is told.
constexpr DWORD kEndingCallCode = 0xE051454E;
enum EndingForm : uint32_t { kEndingNoValue = 0, kEndingSigned = 1, kEndingUnsigned = 2, kEndingNamed = 3 };

// What the watchdog reads of an audio-path call in flight. The calling thread
// only bumps the sequence (odd while in a call); the rest of the watchdog's.
struct PluginGuardWatch {
    volatile LONG sequence = 0;
    volatile DWORD thread = 0;
    const char* volatile call = "";
    // The watchdog's: the sequence it last saw, since when, and, once the
    // call is past its deadline waiting outside the plug-in's code, where.
    LONG seenSequence = 0;
    DWORD seenSince = 0;
    volatile LONG waitingSequence = 0;  // 0: not waiting
    volatile uintptr_t waitingAt = 0;
    PluginGuard* nextWatched = nullptr;  // the watchdog's list
};

// An argument taken as the method's parameter type, not deduced from it.
template <class T>
struct PluginArgument {
    using type = T;
};

class PluginGuard {
public:
    using Thunk = PluginThunk;

    PluginGuard() = default;
    ~PluginGuard();
    PluginGuard(const PluginGuard&) = delete;
    PluginGuard& operator=(const PluginGuard&) = delete;

    bool Faulted() const noexcept { return state_ != kHealthy; }
    // A fault while giving back references: the rest are left to leak.
    bool Abandoned() const noexcept { return state_ == kAbandoned; }
    // Whether this thread may still give back what the plug-in holds. A
    // plug-in stopped by a fault may have held its own locks, which stay with
    // the thread it was stopped on: a call from any other thread could wait on
    // them for ever, so from there even its references are left. A fault in
    // a callback stops nothing: the plug-in got an error and went on.
    bool MayCleanUp() const noexcept
    {
        const DWORD stopped = stoppedThread_;
        return state_ == kHealthy || (state_ == kFaulted && (stopped == 0 || stopped == GetCurrentThreadId()));
    }
    // The first contained fault; meaningful once Faulted().
    const PluginFault& Fault() const noexcept { return fault_; }
    // "access violation writing 0x00000010 in faulty.dll+0x1234 during
    // Receive (C0000005)", cut to fit and always terminated; false, with an
    // empty text, while the guard has not faulted.
    bool Describe(char* text, size_t capacity) const noexcept
    {
        if (text == nullptr || capacity == 0) return Faulted();
        text[0] = '\0';
        if (!Faulted()) return false;
        FaultText::Describe(fault_, text, capacity);
        return true;
    }
    static const char* ExceptionName(DWORD code) noexcept { return FaultText::ExceptionName(code); }
    // The module holding address: its file name and the offset into fault;
    // false when none does.
    static bool NameModule(PluginFault& fault, uintptr_t address) noexcept { return FaultText::NameModule(fault, address); }

    // Runs call() under the guard unless it has faulted; false when skipped
    // or when this call faulted.
    template <class F>
    bool Call(const char* name, F&& call) noexcept
    {
        if (Faulted()) return false;
        return Run(name, &Invoke<F>, ContextOf(call), false, false);
    }
    // As Call, for the audio path: the watchdog ends it as a fault when it
    // runs the plug-in's own code for longer than kStuckCallMillis.
    template <class F>
    bool WatchedCall(const char* name, F&& call) noexcept
    {
        if (Faulted()) return false;
        return Run(name, &Invoke<F>, ContextOf(call), false, true);
    }
    // Runs call() on the host's behalf inside a guarded call (a message box's
    // loop, which runs the host's window procedures): what faults there is
    // the host's, passed on to its own handlers.
    template <class F>
    static void ForHost(F&& call) noexcept
    {
        QuillHostZoneCall(&Invoke<F>, ContextOf(call));
    }
    // call()'s result under the guard, or otherwise when skipped or faulted.
    // The value travels back in registers the guard reads first: nothing of
    // ours runs between the plug-in's return and the guard's checks.
    template <class R, class F>
    R Value(const char* name, R otherwise, F&& call) noexcept
    {
        if (Faulted()) return otherwise;
        uint64_t value = 0;
        return Run(name, &Invoke<F>, ContextOf(call), false, false, &value) ? static_cast<R>(value) : otherwise;
    }
    // object->method(args...), a COM method, under the guard with no code of
    // ours between the call and the guard's checks: its result, or
    // otherwise when skipped or faulted. The audio path's calls use these.
    template <class I, class R, class... P>
    R Method(const char* name, R otherwise, I* object, R (STDMETHODCALLTYPE I::*method)(P...),
             typename PluginArgument<P>::type... args) noexcept
    {
        if (Faulted()) return otherwise;
        const PluginMethodCall call = MethodCall(object, method, args...);
        uint64_t value = 0;
        return Run(name, kMethodThunks[sizeof...(P)], ContextOf(call), false, false, &value) ? static_cast<R>(value) : otherwise;
    }
    // As Method, watched as WatchedCall is; false when skipped or faulted.
    template <class I, class R, class... P>
    bool WatchedMethod(const char* name, I* object, R (STDMETHODCALLTYPE I::*method)(P...),
                       typename PluginArgument<P>::type... args) noexcept
    {
        if (Faulted()) return false;
        const PluginMethodCall call = MethodCall(object, method, args...);
        return Run(name, kMethodThunks[sizeof...(P)], ContextOf(call), false, true);
    }
    // The plug-in's interface of that IID into out, by ReceiveInto's rules,
    // which run once the guard has checked the return; a skipped or faulted
    // query leaves out empty.
    template <class T>
    HRESULT Query(const char* name, IUnknown* source, REFIID iid, ComPtr<T>& out) noexcept
    {
        if (source == nullptr) {
            out.Reset();
            return E_POINTER;
        }
        return ReceiveInto(out, [&](T** slot) {
            using QueryMethod = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);
            return Method(name, HRESULT{E_FAIL}, source, static_cast<QueryMethod>(&IUnknown::QueryInterface), iid,
                          reinterpret_cast<void**>(slot));
        });
    }
    // CoCreateInstance under the guard, by the same rules.
    template <class T>
    HRESULT Create(const char* name, REFCLSID clsid, DWORD context, REFIID iid, ComPtr<T>& out) noexcept
    {
        return ReceiveInto(out, [&](T** slot) {
            return Value(name, E_FAIL,
                         [&] { return CoCreateInstance(clsid, nullptr, context, iid, reinterpret_cast<void**>(slot)); });
        });
    }
    // As Call, but also after a fault (on this thread), for giving back what
    // the plug-in holds; a fault here abandons whatever is still held.
    template <class F>
    bool Cleanup(const char* name, F&& call) noexcept
    {
        if (!MayCleanUp()) return false;
        return Run(name, &Invoke<F>, ContextOf(call), true, false);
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

    // The image of the module whose code the plug-in is, found from any
    // address in it: when it is a DLL, an exception at an address in the
    // host's executable is the host's and is passed on, and the watchdog
    // never ends a call there; and a fault in that DLL inside another
    // module's call is this module's, the call it came in only ended.
    void SetPluginCode(const void* address) noexcept;
    // That image's base (its module handle), 0 before SetPluginCode found it.
    uintptr_t PluginImageBase() const noexcept { return pluginBase_; }
    // Whether an exception at address is the host's to handle: the plug-in
    // lives in a DLL and the address lies in the host's executable.
    bool PassesHostImage(uintptr_t address) const noexcept;
    PluginGuardWatch& Watch() noexcept { return watch_; }
    // While an audio-path call waits past its deadline outside the plug-in's
    // code: "waiting for 3.1 s in Render (method 15), at ntdll.dll+0x1234"; false, with
    // an empty text, otherwise.
    bool DescribeWait(char* text, size_t capacity) const noexcept
    {
        return FaultText::DescribeWait(watch_, Faulted(), text, capacity);
    }

    // The distinct changes the plug-in made to the thread's state and left,
    // one line each ("during Render (method 15): x87 exceptions unmasked (invalid,
    // zero-divide)"), cut to fit and always terminated; how many there are.
    int32_t DescribeThreadStateChanges(char* text, size_t capacity) const noexcept
    {
        return changes_.Describe(text, capacity);
    }
    // Notes a change the plug-in left, already put back, once per distinct
    // one: HostThreadState's, beside the guard's own.
    void NoteChange(const ThreadStateChange& change) noexcept { changes_.Note(change); }

    // An adapter callback's work through pointers the plug-in passed it, on
    // any thread (PluginPointerScope): false after a fault there, which
    // faults *guard, or, when null, the guard of the thread's guarded call.
    static bool RunCallback(PluginGuard* const volatile* guard, const char* callback, Thunk thunk, void* context) noexcept;

private:
    friend class PluginPointerScope;
    enum : LONG { kHealthy = 0, kFaulted = 1, kAbandoned = 2 };
    // stoppedThread_ once plug-ins were stopped on two threads: none may clean up.
    static constexpr DWORD kNoThread = 0xFFFFFFFF;

    // The call record of object->method(args...): the slot from the member
    // pointer (for a virtual function, one more than the slot's byte offset
    // in the table), each argument one 32-bit word.
    template <class I, class R, class... P>
    static PluginMethodCall MethodCall(I* object, R (STDMETHODCALLTYPE I::*method)(P...),
                                       typename PluginArgument<P>::type... args) noexcept
    {
        static_assert(sizeof...(P) <= 6, "a method of at most six words");
        struct Raw {
            uintptr_t pointer;
            ptrdiff_t adjust;
        };
        static_assert(sizeof(method) == sizeof(Raw), "a member pointer of two words");
        Raw raw;
        std::memcpy(&raw, &method, sizeof raw);
        PluginMethodCall call;  // the words past the method's are never read
        call.object = static_cast<void*>(object);
        call.slot = static_cast<uint32_t>((raw.pointer - 1) / sizeof(void*));
        uint32_t* word = call.words;
        (static_cast<void>(*word++ = Word<P>(args)), ...);
        return call;
    }
    template <class P>
    static uint32_t Word(const typename PluginArgument<P>::type& arg) noexcept
    {
        if constexpr (std::is_reference_v<P>) {
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&arg));
        } else {
            static_assert(sizeof(P) == 4, "one 32-bit word");
            uint32_t value;
            std::memcpy(&value, &arg, sizeof value);
            return value;
        }
    }
    // The thread block's ClientId.UniqueThread, read straight from fs:[0x24]:
    // GetCurrentThreadId's call costs as much again on the audio path.
    static DWORD CurrentThreadId() noexcept
    {
        DWORD id;
        asm("movl %%fs:0x24, %0" : "=r"(id));
        return id;
    }
    // Nothing after the call but the return: its value in EDX:EAX.
    template <class F>
    static uint64_t Invoke(void* call)
    {
        auto& f = *static_cast<std::remove_reference_t<F>*>(call);
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            return 0;
        } else {
            return static_cast<uint64_t>(f());
        }
    }
    template <class F>
    static void* ContextOf(F& call) noexcept
    {
        return const_cast<void*>(static_cast<const void*>(&call));
    }
    // The call itself stays in the caller, so a call that does not fault
    // costs the link, the call and the unlink; the rest is out of line.
    bool Run(const char* name, Thunk thunk, void* context, bool cleanup, bool watched, uint64_t* value = nullptr) noexcept
    {
        PluginGuardFrame frame;  // filled by the call and, after a fault, by the handler
        frame.outer = static_cast<PluginGuardFrame*>(GuardSlot::Get());
        frame.guard = this;
        frame.watched = watched;
        frame.passOn = nullptr;
        frame.name = name;
        frame.callback = nullptr;
        GuardSlot::Set(&frame);
        if (watched) {
            watch_.call = name;
            watch_.thread = CurrentThreadId();
            watch_.sequence = watch_.sequence + 1;
        }
        const uint32_t result = QuillGuardedCall(thunk, context, &frame);
        if (watched) watch_.sequence = watch_.sequence + 1;
        GuardSlot::Set(frame.outer);
        if (value != nullptr) *value = frame.value;
        return result == 0 || AfterCall(name, frame, result, cleanup);
    }
    // A fault, a damaged return or changed modes: the rest is out of line.
    bool AfterCall(const char* name, const PluginGuardFrame& frame, uint32_t result, bool cleanup) noexcept;
    bool Caught(const char* name, const PluginGuardFrame& frame, uint32_t result, bool cleanup) noexcept;
    // A fault at an address in another module's plug-in DLL (and in no
    // other live module's) is recorded on that module's guard; false when
    // it is this one's.
    bool BlameOwner(const PluginFault& caught) noexcept;
    void Record(const PluginFault& caught, bool cleanup) noexcept;
    void NoteModesChange(const char* name, const PluginGuardFrame& frame, uint32_t left) noexcept;

    volatile LONG state_ = kHealthy;
    volatile LONG claimed_ = 0;  // the first fault of any thread writes the record
    // The thread a fault stopped the plug-in on; 0 while none did.
    volatile DWORD stoppedThread_ = 0;
    PluginFault fault_;
    void (*listener_)(void*) = nullptr;
    void* listenerContext_ = nullptr;
    PluginGuardWatch watch_;
    ThreadStateChanges changes_;
    // The host's executable while the plug-in's code lives elsewhere; empty otherwise.
    uintptr_t pluginBase_ = 0;
    uintptr_t hostBase_ = 0;
    uintptr_t hostEnd_ = 0;
};

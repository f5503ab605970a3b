#include "containment/guard/GuardHandler.h"

#include <cstring>

#include "containment/guard/GuardSlot.h"
#include "containment/guard/PluginGuard.h"

namespace {

using GuardFrame = PluginGuardFrame;

constexpr DWORD kCxxException = 0xE06D7363;
// The first parameter of MSVC's C++ exceptions, by compiler generation.
constexpr ULONG_PTR kCxxMagicFirst = 0x19930520;
constexpr ULONG_PTR kCxxMagicLast = 0x19930522;
constexpr DWORD kGuardPageViolation = 0x80000001;

}  // namespace

void* QuillCurrentGuardFrame() { return GuardSlot::Get(); }

void __cdecl QuillGuardRaiseStuck(uintptr_t stuckAt)
{
    const ULONG_PTR where[1] = {stuckAt};
    RaiseException(kStuckCallCode, EXCEPTION_NONCONTINUABLE, 1, where);
    for (;;) {
    }
}

// Marks what leaves the host's code for the guarded call around it, which
// then passes it on; the host's handlers, further out, decide.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillHostZoneHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT*,
                                                              void*)
{
    auto* zone = static_cast<HostZone*>(establisher);
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0 && zone->guardFrame != nullptr) {
        zone->guardFrame->passOn = record;
    }
    return ExceptionContinueSearch;
}

// Runs on whatever stack the fault left, perhaps the last pages of an
// overflowed one: it only copies the record, unwinds the plug-in's frames
// and leaves. The module lookup waits for the recovery point.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillGuardHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                           void*)
{
    GuardFrame* frame = static_cast<GuardFrame*>(establisher);
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        // Another handler, further out, took an exception we passed on and
        // unwinds past the call: it never returns to the guard.
        if (frame->watched && frame->guard != nullptr) {
            PluginGuardWatch& watch = frame->guard->Watch();
            watch.sequence = watch.sequence + 1;
        }
        GuardSlot::Set(frame->outer);
        return ExceptionContinueSearch;
    }
    const DWORD code = record->ExceptionCode;
    uintptr_t address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    if (code == kStuckCallCode && record->NumberParameters >= 1) {
        address = static_cast<uintptr_t>(record->ExceptionInformation[0]);
    }
    // The host's own: raised in what the adapter ran on its behalf, or in its
    // executable while the plug-in's code lives elsewhere.
    if (frame->passOn == record || (frame->guard != nullptr && frame->guard->PassesHostImage(address))) {
        frame->passOn = nullptr;
        return ExceptionContinueSearch;
    }
    frame->code = code;
    frame->address = address;
    const bool ending = code == kEndingCallCode && record->NumberParameters >= 3;
    frame->endingCall = ending ? reinterpret_cast<const char*>(record->ExceptionInformation[0]) : nullptr;
    frame->endingValue = ending ? static_cast<uint32_t>(record->ExceptionInformation[1]) : 0;
    frame->endingForm = ending ? static_cast<uint32_t>(record->ExceptionInformation[2]) : 0;
    frame->hasAccess = (code == EXCEPTION_ACCESS_VIOLATION || code == kGuardPageViolation || code == EXCEPTION_IN_PAGE_ERROR) &&
                       record->NumberParameters >= 2;
    frame->accessKind = frame->hasAccess ? static_cast<uint32_t>(record->ExceptionInformation[0]) : 0;
    frame->accessAddress = frame->hasAccess ? static_cast<uintptr_t>(record->ExceptionInformation[1]) : 0;
    const bool thrown = code == kCxxException && record->NumberParameters >= 3 &&
                        record->ExceptionInformation[0] >= kCxxMagicFirst && record->ExceptionInformation[0] <= kCxxMagicLast;
    frame->throwInfo = thrown ? static_cast<uintptr_t>(record->ExceptionInformation[2]) : 0;
    // The modes as the plug-in had them when it faulted.
    uint16_t x87 = 0;
    uint32_t mxcsr = 0;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(x87), "=m"(mxcsr));
    if (context != nullptr && (context->ContextFlags & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT) {
        x87 = static_cast<uint16_t>(context->FloatSave.ControlWord);
    }
    if (context != nullptr && (context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
        std::memcpy(&mxcsr, context->ExtendedRegisters + 24, sizeof mxcsr);  // the FXSAVE image's MXCSR
    }
    frame->afterFpuControl = x87;
    frame->afterMxcsr = mxcsr;
    // Calls every handler the plug-in linked after ours with the unwind flag
    // and leaves our record at the head of the chain.
    RtlUnwind(frame, nullptr, record, nullptr);
    QuillGuardResume(frame);
}


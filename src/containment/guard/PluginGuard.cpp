#include "containment/guard/PluginGuard.h"

#include <algorithm>
#include <vector>

#include "containment/guard/CodeAddress.h"
#include "containment/guard/StackGuardPage.h"

namespace {

using GuardFrame = PluginGuardFrame;

constexpr DWORD kStackOverflow = 0xC00000FD;
constexpr DWORD kGuardPageViolation = 0x80000001;

// A C++ exception is raised inside the system's RaiseException: the module
// that threw it is the one its type description lives in.
void FindModule(PluginFault& fault) noexcept
{
    fault.thrownBy = PluginGuard::NameModule(fault, fault.throwInfo);
    if (!fault.thrownBy) {
        PluginGuard::NameModule(fault, fault.address);
    }
}

bool ImageOf(const void* address, uintptr_t& base, uintptr_t& end) noexcept
{
    return CodeAddress::ImageOf(reinterpret_cast<uintptr_t>(address), base, end);
}

}  // namespace

bool PluginGuard::AfterCall(const char* name, const GuardFrame& frame, uint32_t result, bool cleanup) noexcept
{
    // After a fault the handler has noted the modes the plug-in faulted with.
    uint32_t left = (result & kCallX87Left) != 0 ? kLeftX87Stack : 0;
    if ((result & kCallBlockLeft) != 0) {
        const uint32_t block = frame.threadBlockLeft;
        if ((block & kBlockFiberData) != 0) left |= kLeftFiberData;
        if ((block & kBlockGuarantee) != 0) left |= kLeftStackGuarantee;
        if ((block & kBlockAlignmentCheck) != 0) left |= kLeftAlignmentCheck;
    }
    if (left != 0 || ((result & (kCallModesChanged | kCallFaulted)) != 0 &&
                      (((frame.afterFpuControl ^ frame.savedFpuControl) & kX87ModeBits) != 0 ||
                       ((frame.afterMxcsr ^ frame.savedMxcsr) & kMxcsrModeBits) != 0))) {
        NoteModesChange(name, frame, left);
    }
    return (result & (kCallFaulted | kCallDamaged | kCallBoundsMoved)) == 0 || Caught(name, frame, result, cleanup);
}

bool PluginGuard::RunCallback(PluginGuard* const volatile* guard, const char* callback, Thunk thunk, void* context) noexcept
{
    GuardFrame frame;
    frame.outer = static_cast<GuardFrame*>(GuardSlot::Get());
    // Only the adapter's code runs here: nothing in it is the host's to pass on.
    frame.guard = nullptr;
    frame.watched = false;
    frame.passOn = nullptr;
    frame.name = frame.outer != nullptr ? frame.outer->name : kOwnThreadCall;
    frame.callback = callback;
    GuardSlot::Set(&frame);
    const uint32_t result = QuillGuardedCall(thunk, context, &frame);
    GuardSlot::Set(frame.outer);
    if ((result & (kCallFaulted | kCallDamaged | kCallBoundsMoved)) == 0) {
        return true;
    }
    PluginGuard* owner = *guard;
    if (owner == nullptr && frame.outer != nullptr) owner = frame.outer->guard;
    if (owner != nullptr) owner->Caught(frame.name, frame, result, false);
    return false;
}

bool PluginGuard::Caught(const char* name, const GuardFrame& frame, uint32_t result, bool cleanup) noexcept
{
    PluginFault caught;
    caught.call = name;
    if (result != kCallFaulted) {
        // Returned, but with the chain, the stack or its bounds left wrong: repaired
        // already, and the plug-in is not to be trusted with another call.
        // frame.damage is written only with the assembly's own damage bits.
        caught.damage = ((result & kCallDamaged) != 0 ? frame.damage : 0) |
                        ((result & kCallBoundsMoved) != 0 ? kDamageStackBounds : 0);
        Record(caught, cleanup);
        return false;
    }
    caught.code = frame.code;
    caught.address = frame.address;
    caught.hasAccess = frame.hasAccess;
    caught.accessKind = frame.accessKind;
    caught.accessAddress = frame.accessAddress;
    caught.throwInfo = frame.throwInfo;
    caught.callback = frame.callback;
    caught.endingCall = frame.endingCall;
    caught.endingValue = frame.endingValue;
    caught.endingForm = frame.endingForm;
    if (caught.code == kStackOverflow || caught.code == kGuardPageViolation) {
        uintptr_t bottom = 0;
        uintptr_t top = 0;
        StackGuardPage::Bounds(bottom, top);
        const bool onStack = caught.code == kStackOverflow ||
                             (caught.hasAccess && caught.accessAddress >= bottom && caught.accessAddress < top);
        if (onStack) {
            // Both are an overflow: a re-armed guard page reports itself as such.
            caught.code = kStackOverflow;
            StackGuardPage::Rearm();
        }
    }
    FindModule(caught);
    if (caught.callback == nullptr && !cleanup && BlameOwner(caught)) return false;
    Record(caught, cleanup);
    return false;
}

void PluginGuard::Record(const PluginFault& caught, bool cleanup) noexcept
{
    const bool first = InterlockedCompareExchange(&claimed_, 1, 0) == 0;
    if (first) {
        fault_ = caught;
    }
    if (caught.callback == nullptr) {
        const DWORD self = GetCurrentThreadId();
        const auto before = static_cast<DWORD>(
            InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&stoppedThread_), static_cast<LONG>(self), 0));
        if (before != 0 && before != self) stoppedThread_ = kNoThread;
    }
    if (cleanup) {
        InterlockedExchange(&state_, kAbandoned);
    } else {
        InterlockedCompareExchange(&state_, kFaulted, kHealthy);
    }
    if (first && listener_ != nullptr) {
        listener_(listenerContext_);
    }
}

void PluginGuard::Release(IUnknown* object) noexcept
{
    if (object != nullptr) {
        Cleanup("Release", [object] { object->Release(); });
    }
}

void PluginGuard::SetFaultListener(void (*listener)(void*), void* context) noexcept
{
    listener_ = listener;
    listenerContext_ = context;
}

namespace {

// The live guards whose plug-in lives in a DLL, for blame by address. The
// lock is held while a fault is recorded on a culprit's guard, so that guard
// cannot go meanwhile; the thread holding it blames no one else, so a fault
// in what the record's listener runs is its own. Plain globals: a
// function-local static would cost the runtime's guard lock, a handle the
// library never gives back.
SRWLOCK g_dllGuardsLock = SRWLOCK_INIT;
std::vector<PluginGuard*> g_dllGuards;  // under g_dllGuardsLock
volatile DWORD g_blamingThread = 0;

}  // namespace

PluginGuard::~PluginGuard()
{
    if (hostBase_ == 0) return;
    AcquireSRWLockExclusive(&g_dllGuardsLock);
    g_dllGuards.erase(std::remove(g_dllGuards.begin(), g_dllGuards.end(), this), g_dllGuards.end());
    ReleaseSRWLockExclusive(&g_dllGuardsLock);
}

bool PluginGuard::BlameOwner(const PluginFault& caught) noexcept
{
    uintptr_t base = 0;
    uintptr_t end = 0;
    const DWORD self = GetCurrentThreadId();
    if (caught.address == 0 || caught.thrownBy || g_blamingThread == self || !ImageOf(reinterpret_cast<const void*>(caught.address), base, end) ||
        base == pluginBase_) {
        return false;
    }
    AcquireSRWLockExclusive(&g_dllGuardsLock);
    PluginGuard* culprit = nullptr;
    for (PluginGuard* guard : g_dllGuards) {
        if (guard == this || guard->pluginBase_ != base) continue;
        if (culprit != nullptr) {
            // Two modules of one DLL: the address cannot tell them apart.
            culprit = nullptr;
            break;
        }
        culprit = guard;
    }
    if (culprit != nullptr) {
        g_blamingThread = self;
        culprit->Record(caught, false);
        g_blamingThread = 0;
    }
    ReleaseSRWLockExclusive(&g_dllGuardsLock);
    return culprit != nullptr;
}

void PluginGuard::SetPluginCode(const void* address) noexcept
{
    uintptr_t base = 0;
    uintptr_t end = 0;
    if (!ImageOf(address, base, end)) return;
    pluginBase_ = base;
    // Looked up per module: a function-local static would cost the runtime's
    // guard lock, a handle the library never gives back.
    uintptr_t hostBase = 0;
    uintptr_t hostEnd = 0;
    if (ImageOf(GetModuleHandleA(nullptr), hostBase, hostEnd) && hostBase != base) {
        AcquireSRWLockExclusive(&g_dllGuardsLock);
        try {
            if (hostBase_ == 0) g_dllGuards.push_back(this);
            hostBase_ = hostBase;
            hostEnd_ = hostEnd;
        } catch (...) {
            // Unlisted: a fault of its code in another module's call stays that call's.
        }
        ReleaseSRWLockExclusive(&g_dllGuardsLock);
    }
}

bool PluginGuard::PassesHostImage(uintptr_t address) const noexcept
{
    return address >= hostBase_ && address < hostEnd_;
}

void PluginGuard::NoteModesChange(const char* name, const GuardFrame& frame, uint32_t left) noexcept
{
    ThreadStateChange change = {};
    change.call = name;
    change.x87Before = static_cast<uint16_t>(frame.savedFpuControl & kX87ModeBits);
    change.x87After = static_cast<uint16_t>(frame.afterFpuControl & kX87ModeBits);
    change.mxcsrBefore = frame.savedMxcsr & kMxcsrModeBits;
    change.mxcsrAfter = frame.afterMxcsr & kMxcsrModeBits;
    change.left = left;
    NoteChange(change);
}

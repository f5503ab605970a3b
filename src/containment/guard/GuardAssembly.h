// The guarded call itself, in assembly: the frame it links on the thread's
// exception chain, the checks after the plug-in's return, the recovery
// point a fault resumes at, and the thunks that call a COM method touching
// no callee-saved register. The assembly reads the frame by its offsets and
// takes its masks from the constants here (GuardAssembly.cpp ties each
// literal to its name).
#pragma once

#include <windows.h>

#include <cstdint>

class PluginGuard;

// One guarded call's registration on the thread's exception chain, in the
// calling frame; the guard's assembly reads it by its offsets.
struct PluginGuardFrame {
    void* next;                // 0: the record's link, fs:[0] before the call
    void* handler;             // 4: the guard's handler
    uint32_t savedEbp;         // 8
    uint32_t savedEsp;         // 12: after the entry pushes
    uint32_t savedMxcsr;       // 16
    uint16_t savedFpuControl;  // 20
    uint16_t afterFpuControl;  // 22: as the plug-in left it, returned or faulted
    uint32_t afterMxcsr;       // 24
    uint32_t damage;           // 28: kDamage* bits, what the return left wrong
    uint32_t returnedEsp;      // 32
    uint32_t returnedEbp;      // 36
    uint64_t value;            // 40: what the thunk returned, EDX:EAX
    uint32_t x87Probe;         // 48: a zero pushed into the stack top's register; NaN when it was in use
    // The thread block's fields a plug-in's stack switching or fiber code
    // changes, as they were at the call.
    uint32_t savedStackBase;   // 52: fs:[0x04]
    uint32_t savedStackLimit;  // 56: fs:[0x08]
    uint32_t savedFiberData;   // 60: fs:[0x10]
    uint32_t savedGuarantee;   // 64: fs:[0xF78], the stack guarantee
    uint32_t savedDeallocation;// 68: fs:[0xE0C], the stack's reservation
    uint32_t threadBlockLeft;  // 72: kBlock* bits, written only with kCallBlockLeft
    // Set by the guard before the call.
    PluginGuardFrame* outer;   // the thread's enclosing guarded call, or null
    PluginGuard* guard;
    bool watched;              // an audio-path call the watchdog looks at
    // An exception the host's own code raised, marked so by a host zone
    // inside the call: passed on, not caught.
    const EXCEPTION_RECORD* passOn;
    // What the handler saw; only written, and only read, after a fault, so a
    // call that does not fault pays for no clearing.
    DWORD code;
    uintptr_t address;
    bool hasAccess;
    uint32_t accessKind;
    uintptr_t accessAddress;
    uintptr_t throwInfo;
    // Set before the call: the call's name, and for an adapter callback's
    // work on a plug-in's pointer (PluginPointerScope), the callback's.
    const char* name;
    const char* callback;
    // After kEndingCallCode: the call the plug-in made, its value and form.
    const char* endingCall;
    uint32_t endingValue;
    uint32_t endingForm;
};

// What a plug-in's return left wrong; each is repaired and is a fault.
constexpr uint32_t kDamageChain = 1;  // fs:[0] was not our record
constexpr uint32_t kDamageEbp = 2;
constexpr uint32_t kDamageEsp = 4;
constexpr uint32_t kDamageEbx = 8;
constexpr uint32_t kDamageEsi = 16;
constexpr uint32_t kDamageEdi = 32;
constexpr uint32_t kDamageStackBounds = 64;  // not from the assembly's damage bits: kCallBoundsMoved
// QuillGuardedCall's result bits after a return: the damage bits shifted up
// by one, the modes, and an x87 stack left in use (MMX code without EMMS).
constexpr uint32_t kCallFaulted = 1;
constexpr uint32_t kCallDamaged = 0x7E;
constexpr uint32_t kCallModesChanged = 0x80;
constexpr uint32_t kCallX87Left = 0x100;
// Returned with the stack's bounds in the thread block moved (StackBase,
// StackLimit or the reservation): put back, and a fault as a damaged return is.
constexpr uint32_t kCallBoundsMoved = 0x200;
// Returned with the fiber data, the stack guarantee or EFLAGS.AC changed:
// put back, frame->threadBlockLeft says which.
constexpr uint32_t kCallBlockLeft = 0x400;
constexpr uint32_t kBlockFiberData = 1;
constexpr uint32_t kBlockGuarantee = 2;
constexpr uint32_t kBlockAlignmentCheck = 4;
// EFLAGS' alignment-check flag, which the ABI leaves clear at every call.
constexpr uint32_t kEflagsAlignmentCheck = 0x40000;
// The thread block's offsets the guard reads and puts back.
constexpr uint32_t kTebStackBase = 0x04;
constexpr uint32_t kTebStackLimit = 0x08;
constexpr uint32_t kTebFiberData = 0x10;
constexpr uint32_t kTebDeallocationStack = 0xE0C;
constexpr uint32_t kTebGuaranteedStackBytes = 0xF78;

// The floating-point mode bits the guard puts back; the rest are status
// flags, which any arithmetic sets.
constexpr uint16_t kX87ModeBits = 0x1F3F;
constexpr uint32_t kMxcsrModeBits = 0xFFC0;

// A guarded call's thunk: its value comes back in EDX:EAX, which the guard
// keeps before it trusts anything, so no code of ours after the plug-in's
// return relies on a register the plug-in could have left wrong.
using PluginThunk = uint64_t (*)(void* context);
// Calls thunk(context) with the frame linked at the head of the chain and
// made the thread's slot; 0 when it returned cleanly, 1 after a contained
// fault, else kCall* bits: returned with frame->damage, with the
// floating-point modes changed or the x87 stack in use. Stack, chain,
// callee-saved registers, the floating-point modes and an empty x87 stack
// are as before in every case.
extern "C" uint32_t QuillGuardedCall(PluginThunk thunk, void* context, PluginGuardFrame* frame);
// A COM method call made by the guard's own thunks, QuillMethodThunk0 to 6
// by its number of words: each pushes the words and the object, calls the
// slot and returns, touching no callee-saved register, so the guard sees
// EBX, ESI and EDI exactly as the plug-in's method left them.
struct PluginMethodCall {
    void* object;        // 0
    uint32_t slot;       // 4
    uint32_t words[6];   // 8: the arguments, first to last
};
extern "C" {
uint64_t QuillMethodThunk0(void* call);
uint64_t QuillMethodThunk1(void* call);
uint64_t QuillMethodThunk2(void* call);
uint64_t QuillMethodThunk3(void* call);
uint64_t QuillMethodThunk4(void* call);
uint64_t QuillMethodThunk5(void* call);
uint64_t QuillMethodThunk6(void* call);
}
inline constexpr PluginThunk kMethodThunks[] = {&QuillMethodThunk0, &QuillMethodThunk1, &QuillMethodThunk2,
                                                &QuillMethodThunk3, &QuillMethodThunk4, &QuillMethodThunk5,
                                                &QuillMethodThunk6};
// Calls thunk(context) as the host's code: an exception that leaves it is the
// host's, and the enclosing guarded call passes it on.
extern "C" void QuillHostZoneCall(PluginThunk thunk, void* context);
// A host zone's registration, as QuillHostZoneCall builds it on the stack:
// the guarded call it runs inside.
struct HostZone {
    void* next;
    void* handler;
    PluginGuardFrame* guardFrame;
};

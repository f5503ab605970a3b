// The host's side of the contract as a host written in C++ declares it:
// plain classes with virtual members in slot order, so the compiler (in the
// host's ABI) makes every call, every port handler and every delete. Written
// from the host's description of the tables, never from the adapter's headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Win32Api.h"

// Calls go both ways through these tables. The host calls VeskModule and AdapterHandler and hands
// in its registry, sink and stream, whose slots the adapter calls back; a port handler gets one of
// the records below as its only argument. Both sides agree by position alone, so adding, removing
// or reordering a virtual member moves every slot after it.
class HostPortRegistry;
class HostPortSink;
class HostDataStream;

// With 4-byte pointers slot n lies at byte 4 * n of the table, so HasEditorPage, slot 20, is at
// byte 80. The called member removes its own arguments in this ABI, so the number of parameters
// matters even where their values do not: Empty16 declared with two words instead of three would
// leave the stack 4 bytes out after the call.
class VeskModule {
public:
    virtual int32_t Empty0() = 0;                                    // 0
    virtual int32_t RegisterPorts(HostPortRegistry* registry) = 0;   // 1
    virtual void LoadState(HostDataStream* stream) = 0;              // 2
    virtual void SaveState(HostDataStream* stream) = 0;              // 3
    virtual int32_t Empty4() = 0;                                    // 4
    virtual int32_t Empty5(uint32_t, uint32_t) = 0;                  // 5
    virtual int32_t Empty6(uint32_t, uint32_t) = 0;                  // 6
    virtual int32_t Empty7(uint32_t, uint32_t) = 0;                  // 7
    virtual int32_t Empty8(uint32_t, uint32_t) = 0;                  // 8
    virtual int32_t Empty9(uint32_t, uint32_t) = 0;                  // 9
    virtual int32_t Empty10(uint32_t, uint32_t) = 0;                 // 10
    virtual int32_t Empty11(uint32_t, uint32_t) = 0;                 // 11
    virtual void Empty12() = 0;                                      // 12
    virtual void Empty13() = 0;                                      // 13
    virtual void Empty14(uint32_t, uint32_t) = 0;                    // 14
    virtual int32_t Empty15(uint32_t) = 0;                           // 15
    virtual bool Empty16(uint32_t, uint32_t, uint32_t) = 0;          // 16
    virtual bool Empty17(uint32_t, uint32_t) = 0;                    // 17
    virtual void Empty18(uint32_t, uint32_t) = 0;                    // 18
    virtual void Empty19(uint32_t) = 0;                              // 19
    virtual bool HasEditorPage(uint32_t page) = 0;                   // 20
    virtual HWND OpenEditor(uint32_t page, HWND parent) = 0;         // 21
    virtual void CloseEditor(uint32_t unused) = 0;                   // 22
    // The destructor takes a single slot here; an ABI with separate complete and deleting
    // destructors would use two and push slots 24 and 25 down. A delete passes flag 1, and the
    // adapter's code frees the block as well; a call by name passes 0 and leaves the memory
    // allocated.
    virtual ~VeskModule() = default;                                 // 23: the scalar deleting destructor
    virtual void OfferHostSite() = 0;                                // 24
    virtual void StopEvents() = 0;                                   // 25
};

class AdapterHandler {
public:
    virtual ~AdapterHandler() = default;                                                // 0
    virtual int32_t Empty1() = 0;                                                       // 1
    // Gives back the memory of a module whose destructor was run by name. A module ended with
    // delete must not come here too, as its block is already gone.
    virtual void FreeBlock(void* block) = 0;                                            // 2
    virtual VeskModule* CreateFromClsidText(const char* text) = 0;                      // 3
    virtual void DeclarePorts(uint32_t unused, HostPortSink* sink) = 0;                 // 4
    virtual void DescriptionOf(uint32_t unused, const char* clsidText, char* out) = 0;  // 5
    virtual int32_t Answer11(uint32_t, uint32_t) = 0;                                   // 6
    virtual void Empty7(uint32_t, uint32_t, uint32_t) = 0;                              // 7
    virtual void Scan() = 0;                                                            // 8
    virtual int32_t Count() = 0;                                                        // 9
    virtual void DescriptionAt(int32_t index, char* out) = 0;                           // 10
    virtual void ClsidTextAt(int32_t index, char* out) = 0;                             // 11
    virtual void Empty12() = 0;                                                         // 12
};

// A port handler: one code address, called on the module that registered it.
using PortHandler = void (VeskModule::*)(void* record);
// RegisterPort carries a handler as a uint32_t, so the whole member pointer has to fit in one
// word. Multiple or virtual inheritance in VeskModule would add adjustment words to it.
static_assert(sizeof(PortHandler) == 4, "a member pointer of a single-inheritance class is one word");

// The host's own objects; the slots before and between the ones the adapter
// calls exist only to put those at their places.
class HostPortRegistry {
public:
    // The 26 fillers, 0 to 25, bring RegisterPort to slot 26, at byte 4 * 26 = 104.
    virtual void Unused0() {} virtual void Unused1() {} virtual void Unused2() {} virtual void Unused3() {}
    virtual void Unused4() {} virtual void Unused5() {} virtual void Unused6() {} virtual void Unused7() {}
    virtual void Unused8() {} virtual void Unused9() {} virtual void Unused10() {} virtual void Unused11() {}
    virtual void Unused12() {} virtual void Unused13() {} virtual void Unused14() {} virtual void Unused15() {}
    virtual void Unused16() {} virtual void Unused17() {} virtual void Unused18() {} virtual void Unused19() {}
    virtual void Unused20() {} virtual void Unused21() {} virtual void Unused22() {} virtual void Unused23() {}
    virtual void Unused24() {} virtual void Unused25() {}
    virtual int32_t RegisterPort(const char* name, uint32_t word, uint32_t handler) = 0;  // 26
};

class HostPortSink {
public:
    virtual void Unused0() {}
    virtual void DeclareInput(const char* name, uint32_t kind) = 0;   // 1
    virtual void DeclareOutput(const char* name, uint32_t kind) = 0;  // 2
};

// A virtual destructor would take a slot and move the members the adapter calls, so there is none;
// a stream has to be destroyed as its own class, not through this one.
class HostDataStream {
public:
    virtual void Unused0() {}
    virtual int32_t StoredBytes() = 0;  // 1
    virtual void Unused2() {} virtual void Unused3() {} virtual void Unused4() {} virtual void Unused5() {}
    virtual void Unused6() {} virtual void Unused7() {} virtual void Unused8() {} virtual void Unused9() {}
    virtual void Unused10() {} virtual void Unused11() {} virtual void Unused12() {}
    virtual void ReadByte(uint8_t* out) = 0;                      // 13
    virtual void Append(const uint8_t* data, int32_t count) = 0;  // 14
};

// The "audio" port's record.
struct HostAudioBlock {
    // Points to a list of buffer pointers, not to samples. The host passes a list of one, whose
    // buffer holds frames * channels doubles: 256 * 2 = 512.
    double** buffers;
    int32_t frames;
    int32_t* channels;
};
static_assert(offsetof(HostAudioBlock, frames) == 4, "");
static_assert(offsetof(HostAudioBlock, channels) == 8, "");

// The "notes" port's record; the bytes before the codes belong to the host.
struct HostNoteBlock {
    uint8_t hostOwned[24];
    // Parallel to velocities: entry i of both arrays describes one note, for i below count.
    int32_t* codes;
    uint32_t* velocities;
    uint32_t hostOwned2;
    int32_t count;
};
static_assert(offsetof(HostNoteBlock, codes) == 24, "");
static_assert(offsetof(HostNoteBlock, velocities) == 28, "");
static_assert(offsetof(HostNoteBlock, count) == 36, "");

struct ModuleInfo {
    const char* name;
    const char* kind;
    uint32_t reserved[2];
};
static_assert(sizeof(ModuleInfo) == 16, "");

// The exports: cdecl, no arguments.
using CreateAdapterHandlerExport = AdapterHandler* (__cdecl*)();
using CreateVeskModuleExport = VeskModule* (__cdecl*)();
using HasAdapterHandlerExport = bool (__cdecl*)();
using VeskModuleInfoExport = const ModuleInfo* (__cdecl*)();
using VeskModuleNameExport = const char* (__cdecl*)();

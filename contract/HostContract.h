// The host application's binary contract: its objects and records as the
// adapter uses them, and the two tables the host drives (AdapterHandler and
// VeskModule). Every table is thiscall with its slots in this exact order; an
// argument count is part of the contract, since the callee pops its arguments.
// No table has a C++ virtual destructor: GCC would give it two slots. The
// slot that ends an object is what the host's compiler makes of a virtual
// destructor, a deleting destructor: one flags word, popped by the callee,
// and the object's address in EAX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#define HOST_CALL __attribute__((thiscall))

// A port handler: one code address, called by the host as thiscall on the
// module that registered it, with a pointer to the port's record.
using PortHandler = void(HOST_CALL*)(void* module, void* record);
static_assert(sizeof(PortHandler) == 4, "a handler is one 32-bit code address");

// Slots the adapter never calls hold their place in the table.
#define HOST_UNUSED_SLOT(n) virtual void Unused##n() = 0

// Argument of AdapterHandler slot 4: the adapter declares its ports here.
class HostPortSink {
public:
    HOST_UNUSED_SLOT(0);
    virtual void DeclareInput(const char* name, int32_t kind) = 0;   // slot 1
    virtual void DeclareOutput(const char* name, int32_t kind) = 0;  // slot 2
protected:
    ~HostPortSink() = default;
};

// Argument of VeskModule slot 1: the module registers its handlers here.
class HostPortRegistry {
public:
    HOST_UNUSED_SLOT(0);  HOST_UNUSED_SLOT(1);  HOST_UNUSED_SLOT(2);  HOST_UNUSED_SLOT(3);
    HOST_UNUSED_SLOT(4);  HOST_UNUSED_SLOT(5);  HOST_UNUSED_SLOT(6);  HOST_UNUSED_SLOT(7);
    HOST_UNUSED_SLOT(8);  HOST_UNUSED_SLOT(9);  HOST_UNUSED_SLOT(10); HOST_UNUSED_SLOT(11);
    HOST_UNUSED_SLOT(12); HOST_UNUSED_SLOT(13); HOST_UNUSED_SLOT(14); HOST_UNUSED_SLOT(15);
    HOST_UNUSED_SLOT(16); HOST_UNUSED_SLOT(17); HOST_UNUSED_SLOT(18); HOST_UNUSED_SLOT(19);
    HOST_UNUSED_SLOT(20); HOST_UNUSED_SLOT(21); HOST_UNUSED_SLOT(22); HOST_UNUSED_SLOT(23);
    HOST_UNUSED_SLOT(24); HOST_UNUSED_SLOT(25);
    virtual int32_t RegisterPort(const char* name, uint32_t word, PortHandler handler) = 0;  // slot 26
protected:
    ~HostPortRegistry() = default;
};

// Argument of VeskModule slots 2 and 3: the host's storage for a module's state.
class HostDataStream {
public:
    HOST_UNUSED_SLOT(0);
    virtual int32_t StoredBytes() = 0;  // slot 1
    HOST_UNUSED_SLOT(2);  HOST_UNUSED_SLOT(3);  HOST_UNUSED_SLOT(4);  HOST_UNUSED_SLOT(5);
    HOST_UNUSED_SLOT(6);  HOST_UNUSED_SLOT(7);  HOST_UNUSED_SLOT(8);  HOST_UNUSED_SLOT(9);
    HOST_UNUSED_SLOT(10); HOST_UNUSED_SLOT(11); HOST_UNUSED_SLOT(12);
    virtual void ReadByte(uint8_t* out) = 0;                     // slot 13
    virtual void Append(const uint8_t* bytes, int32_t count) = 0;  // slot 14
protected:
    ~HostDataStream() = default;
};

#undef HOST_UNUSED_SLOT

// The "audio" port's record.
struct HostAudioBlock {
    double** buffers;   // only the first buffer is used: interleaved frames
    int32_t frameCount;
    int32_t* channelCount;
};
static_assert(offsetof(HostAudioBlock, buffers) == 0, "audio record layout");
static_assert(offsetof(HostAudioBlock, frameCount) == 4, "audio record layout");
static_assert(offsetof(HostAudioBlock, channelCount) == 8, "audio record layout");

// What an "audio" handler may write of a block, read once from the host's
// record: none (values null) without a buffer or channels, or with a
// negative frame count.
struct HostAudioTarget {
    double* values = nullptr;
    int32_t frames = 0;
    int32_t channels = 0;

    static HostAudioTarget Of(const HostAudioBlock& block) noexcept
    {
        HostAudioTarget target;
        target.frames = block.frameCount;
        target.channels = block.channelCount != nullptr ? *block.channelCount : 0;
        double* values = block.buffers != nullptr ? block.buffers[0] : nullptr;
        if (target.frames >= 0 && target.channels > 0) target.values = values;
        return target;
    }
    size_t Count() const noexcept { return static_cast<size_t>(frames) * static_cast<size_t>(channels); }
};

// The "notes" port's record; other bytes belong to the host.
struct HostNoteBlock {
    uint8_t hostOwned0[24];
    int32_t* codes;       // octave and semitone packed; 255 is a note-off
    uint32_t* velocities;  // the low byte is used
    uint8_t hostOwned1[4];
    int32_t count;
};
static_assert(offsetof(HostNoteBlock, codes) == 24, "notes record layout");
static_assert(offsetof(HostNoteBlock, velocities) == 28, "notes record layout");
static_assert(offsetof(HostNoteBlock, count) == 36, "notes record layout");

// The table the host drives for each module: 26 slots.
class VeskModule {
public:
    virtual int32_t Slot0() noexcept = 0;
    virtual int32_t RegisterPorts(HostPortRegistry* registry) noexcept = 0;          // 1
    virtual void LoadState(HostDataStream* stream) noexcept = 0;                     // 2
    virtual void SaveState(HostDataStream* stream) noexcept = 0;                     // 3
    virtual int32_t Slot4() noexcept = 0;
    virtual int32_t Slot5(uint32_t, uint32_t) noexcept = 0;
    virtual int32_t Slot6(uint32_t, uint32_t) noexcept = 0;
    virtual int32_t Slot7(uint32_t, uint32_t) noexcept = 0;
    virtual int32_t Slot8(uint32_t, uint32_t) noexcept = 0;
    virtual int32_t Slot9(uint32_t, uint32_t) noexcept = 0;
    virtual int32_t Slot10(uint32_t, uint32_t) noexcept = 0;
    virtual int32_t Slot11(uint32_t, uint32_t) noexcept = 0;
    virtual void Slot12() noexcept = 0;
    virtual void Slot13() noexcept = 0;
    virtual void Slot14(uint32_t, uint32_t) noexcept = 0;
    virtual int32_t Slot15(uint32_t) noexcept = 0;
    virtual bool Slot16(uint32_t, uint32_t, uint32_t) noexcept = 0;
    virtual bool Slot17(uint32_t, uint32_t) noexcept = 0;
    virtual void Slot18(uint32_t, uint32_t) noexcept = 0;
    virtual void Slot19(uint32_t) noexcept = 0;
    virtual bool HasEditorPage(uint32_t index) noexcept = 0;                         // 20
    virtual void* OpenEditor(uint32_t index, void* parentWindow) noexcept = 0;       // 21
    virtual void CloseEditor(uint32_t unused) noexcept = 0;                          // 22
    virtual VeskModule* End(uint32_t flags) noexcept = 0;  // 23: tears down; frees when flags bit 0 is set
    virtual void OfferHostSite() noexcept = 0;                                       // 24
    virtual void StopEvents() noexcept = 0;                                          // 25
protected:
    ~VeskModule() = default;
};

// The module's table with a default body for every slot but the end, so a
// module lists only the slots it fills. The defaults answer what an empty
// slot answers: 0, false, nothing.
class VeskModuleBase : public VeskModule {
public:
    int32_t Slot0() noexcept override { return 0; }
    int32_t RegisterPorts(HostPortRegistry*) noexcept override { return 0; }  // 1
    void LoadState(HostDataStream*) noexcept override {}                    // 2
    void SaveState(HostDataStream*) noexcept override {}                    // 3
    int32_t Slot4() noexcept override { return 0; }
    int32_t Slot5(uint32_t, uint32_t) noexcept override { return 0; }
    int32_t Slot6(uint32_t, uint32_t) noexcept override { return 0; }
    int32_t Slot7(uint32_t, uint32_t) noexcept override { return 0; }
    int32_t Slot8(uint32_t, uint32_t) noexcept override { return 0; }
    int32_t Slot9(uint32_t, uint32_t) noexcept override { return 0; }
    int32_t Slot10(uint32_t, uint32_t) noexcept override { return 0; }
    int32_t Slot11(uint32_t, uint32_t) noexcept override { return 0; }
    void Slot12() noexcept override {}
    void Slot13() noexcept override {}
    void Slot14(uint32_t, uint32_t) noexcept override {}
    int32_t Slot15(uint32_t) noexcept override { return 0; }
    bool Slot16(uint32_t, uint32_t, uint32_t) noexcept override { return false; }
    bool Slot17(uint32_t, uint32_t) noexcept override { return false; }
    void Slot18(uint32_t, uint32_t) noexcept override {}
    void Slot19(uint32_t) noexcept override {}
    bool HasEditorPage(uint32_t) noexcept override { return false; }         // 20
    void* OpenEditor(uint32_t, void*) noexcept override { return nullptr; }  // 21
    void CloseEditor(uint32_t) noexcept override {}                          // 22
    void OfferHostSite() noexcept override {}                                // 24
    void StopEvents() noexcept override {}                                   // 25
protected:
    VeskModuleBase() = default;
    ~VeskModuleBase() = default;
};

// Bit 0 of a deleting destructor's flags: give the memory back after the
// teardown. Without it the host keeps the block (and may hand it back through
// AdapterHandler slot 2); other bits mean nothing here.
inline constexpr uint32_t kDeleteMemory = 1;

// The host's way into the list of instruments: 13 slots. This base gives
// every slot its default body; AdapterHandler replaces all but 1 and 7.
class AdapterHandlerBase {
public:
    // 0: nothing to tear down but the release.
    virtual AdapterHandlerBase* End(uint32_t flags) noexcept
    {
        if (flags & kDeleteMemory) ::operator delete(this);
        return this;
    }
    virtual int32_t Slot1() noexcept { return 0; }
    virtual void FreeBlock(void*) noexcept {}                                         // 2
    virtual VeskModule* CreateModule(const char*) noexcept { return nullptr; }        // 3
    virtual void DeclarePorts(uint32_t, HostPortSink*) noexcept {}                    // 4
    virtual void DescriptionOf(uint32_t, const char*, char*) noexcept {}              // 5
    virtual int32_t Slot6(uint32_t, uint32_t) noexcept { return 0; }
    virtual void Slot7(uint32_t, uint32_t, uint32_t) noexcept {}
    virtual void Scan() noexcept {}                                                   // 8
    virtual int32_t Count() noexcept { return 0; }                                    // 9
    virtual void DescriptionAt(int32_t, char*) noexcept {}                            // 10
    virtual void ClsidTextAt(int32_t, char*) noexcept {}                              // 11
    virtual void Slot12() noexcept {}
protected:
    AdapterHandlerBase() = default;
    ~AdapterHandlerBase() = default;
};

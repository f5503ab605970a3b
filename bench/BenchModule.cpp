/*
 * Makes one adapter module from a CLSID text and looks up its port handlers, which are then called
 * directly. The constructor creates the module, has it register its ports with a temporary
 * registry and keeps the "audio" and "notes" handlers. Ready must be true before Render or
 * SendNotes, as neither tests its handler.
 */
#include "BenchModule.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HostSession.h"
#include "HostObjects.h"

namespace {

enum { kCreateModule = 3 };
enum { kRegisterPorts = 1, kEndModule = 23 };

// Once per handler, through the checking thunk, before the direct calls are trusted.
void CheckBalanced(const void* handler, void* module, const void* record)
{
    const SlotResult result = AdapterLibrary::CallThiscall(handler, module, {Word(record)});
    if (result.stackDelta != 0) {
        std::fprintf(stderr, "bench: a port handler left the stack unbalanced by %d bytes\n", result.stackDelta);
        std::exit(3);
    }
}

}  // namespace

BenchModule::BenchModule(void* handler, const std::string& clsidText)
{
    module_ = reinterpret_cast<void*>(CallSlot(handler, kCreateModule, {Word(clsidText.c_str())}));
    if (module_ == nullptr) return;
    RecordingPortRegistry ports;
    CallSlot(module_, kRegisterPorts, {Word(&ports)});
    audio_ = reinterpret_cast<PortHandler>(const_cast<void*>(ports.HandlerFor("audio")));
    notes_ = reinterpret_cast<PortHandler>(const_cast<void*>(ports.HandlerFor("notes")));
    if (audio_ != nullptr) {
        // A block of zero frames exercises the audio handler's stack balance once, so that Render
        // can call it without the checking thunk inside a timed loop.
        double buffer[2] = {};
        double* buffers[1] = {buffer};
        AudioBlockRecord block = {buffers, 0, &channels_};
        CheckBalanced(reinterpret_cast<const void*>(audio_), module_, &block);
    }
}

BenchModule::~BenchModule()
{
    if (module_ != nullptr) CallSlot(module_, kEndModule, {kDeleteFlags});
}

void BenchModule::Render(double* buffer, int32_t frames, int blocks)
{
    double* buffers[1] = {buffer};
    AudioBlockRecord block = {buffers, frames, &channels_};
    // The same record and buffer serve each block, so afterwards the buffer holds the last block
    // only.
    for (int i = 0; i < blocks; ++i) audio_(module_, &block);
}

void BenchModule::SendNotes(int firstNote, int count, int velocity)
{
    if (count <= 0) return;
    std::vector<int32_t> codes;
    std::vector<uint32_t> velocities;
    for (int i = 0; i < count; ++i) {
        // Note 36 gives octave 3 and semitone 0, so code 0x31; note 71 gives 5 and 11, so 0x5C.
        const int note = firstNote + i;
        // The host's code: octave in the high nibble, semitone + 1 in the low.
        codes.push_back(((note / 12) << 4) + (note % 12) + 1);
        velocities.push_back(static_cast<uint32_t>(velocity));
    }
    NoteBlockRecord block = {};
    block.codes = codes.data();
    block.velocities = velocities.data();
    block.count = count;
    CheckBalanced(reinterpret_cast<const void*>(notes_), module_, &block);
}

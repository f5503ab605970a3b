// VeskModule slots by number, and a fixture piece that makes modules for the
// scriptable instrument through the adapter handler, as a host does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HandlerSlots.h"
#include "InstrumentFactory.h"
#include "InstrumentScript.h"
#include "ScratchRegistry.h"
#include "ScriptableInstrument.h"
#include "TestHost.h"
#include "HostObjects.h"

namespace module_slot {
enum : int {
    kSlot0 = 0, kRegisterPorts, kLoadState, kSaveState, kSlot4, kSlot5, kSlot6, kSlot7, kSlot8, kSlot9,
    kSlot10, kSlot11, kSlot12, kSlot13, kSlot14, kSlot15, kSlot16, kSlot17, kSlot18, kSlot19,
    kHasEditorPage, kOpenEditor, kCloseEditor, kEnd, kOfferHostSite, kStopEvents
};
}

// The scriptable instrument installed and registered, and a handler that has
// scanned it; modules made here are ended by the test.
class ScriptedModules {
    // First, so the library outlives every reference the record holds into it.
    ScratchRegistry registry_;
    TestHost host_;

public:
    explicit ScriptedModules(const std::string& description = "Scripted")
        : factory_(CLSID_ScriptableInstrument, [this](REFIID iid, void** out) {
              return ScriptableInstrument::Create(script, record, iid, out);
          })
    {
        registry_.AddInstrument(kScriptableInstrumentText, description);
        handler_ = host_.CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        registry_.Restore();
    }
    ~ScriptedModules()
    {
        if (handler_ != nullptr) TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags});
    }

    void* Make(const char* text = kScriptableInstrumentText)
    {
        return reinterpret_cast<void*>(TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(text)}));
    }
    static void End(void* module) { TestHost::CallSlot(module, module_slot::kEnd, {kDeleteFlags}); }

    // The module's handlers, as it registers them with the host.
    static RecordingPortRegistry Ports(void* module)
    {
        RecordingPortRegistry ports;
        TestHost::CallSlot(module, module_slot::kRegisterPorts, {Word(&ports)});
        return ports;
    }

    TestHost& Host() { return host_; }
    void* Handler() { return handler_; }
    int Creations() const { return factory_.Creations(); }

    InstrumentScript script;
    InstrumentRecord record;

private:
    InstrumentFactory factory_;
    void* handler_ = nullptr;
};

// One two-channel host block through the module's own "audio" handler, into
// a buffer that held something else first.
inline std::vector<double> RenderedBlock(void* module, int32_t frames = 256)
{
    const RecordingPortRegistry ports = ScriptedModules::Ports(module);
    std::vector<double> buffer(2 * static_cast<size_t>(frames), 777.0);
    double* buffers[1] = {buffer.data()};
    int32_t channels = 2;
    AudioBlockRecord block = {buffers, frames, &channels};
    TestHost::CallHandler(ports.HandlerFor("audio"), module, &block);
    return buffer;
}

// A note-on of code 0x41 and its entry's note-off, one block through a
// module's "notes" handler.
inline void SendNoteOnAndOff(const void* notes, void* module)
{
    int32_t codes[] = {0x41, 255};
    uint32_t velocities[] = {100, 0};
    NoteBlockRecord block = {};
    block.codes = codes;
    block.velocities = velocities;
    block.count = 2;
    TestHost::CallHandler(notes, module, &block);
}

// Renders one host block through the module's "audio" handler.
inline void RenderThrough(void* module, const void* audioHandler, double* buffer, int32_t frames, int32_t channels)
{
    double* buffers[1] = {buffer};
    AudioBlockRecord block = {buffers, frames, &channels};
    TestHost::CallHandler(audioHandler, module, &block);
}

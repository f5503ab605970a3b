// The module's "audio" port handler: fills one host block with the plug-in's
// output, through its direct-render method or through the module's graph.
#pragma once

#include "DxiContract.h"
#include "HostContract.h"

class DeliveryLedger;
class DxiModule;
class PluginGuard;
class StreamGraph;

// What a block needs of its module. The module says it (AudioPathOf is
// defined with the module), so the render cycle needs nothing else of it.
struct AudioPath {
    bool holdsInstrument;
    StreamGraph* graph;
    IDxiDirectRender* directRender;  // null: through the graph
    PluginGuard* guard;              // faulted: silence, and the plug-in is asked nothing
    DeliveryLedger* ledger;          // what fell short of the blocks
    // Method 15's buffer, kDirectScratchValues floats of the module's own:
    // a plug-in's thread that writes into it after the call writes into its
    // own module's memory, never the audio thread's stack. Null: none could be had.
    float* directScratch;
};

// Method 15's buffer: one slice of two channels, and a guard behind it.
constexpr int32_t kDirectScratchValues = 2 * 256 + 64;
AudioPath AudioPathOf(DxiModule* module) noexcept;

// Registered with the host as a thiscall member of the module.
void HOST_CALL RenderAudioBlock(DxiModule* module, const HostAudioBlock* block) noexcept;

// The module's "audio" port handler: fills one host block with the plug-in's
// output, through its direct-render method or through the module's graph.
#pragma once

#include "HostContract.h"

class DxiModule;

// Registered with the host as a thiscall member of the module.
void HOST_CALL RenderAudioBlock(DxiModule* module, const HostAudioBlock* block) noexcept;

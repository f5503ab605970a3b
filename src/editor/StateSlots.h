// The instrument's IPersistStream bytes, raw, to and from the host's data
// stream through a memory stream over a movable global block.
#pragma once

#include <strmif.h>

#include "HostContract.h"

class PluginGuard;

// Every call into the plug-in goes through the module's guard; after a fault
// nothing more is loaded or saved.
void LoadState(IBaseFilter* filter, HostDataStream* stream, PluginGuard& guard) noexcept;
void SaveState(IBaseFilter* filter, HostDataStream* stream, PluginGuard& guard) noexcept;

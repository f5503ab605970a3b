// The instrument's IPersistStream bytes, raw, to and from the host's data
// stream through a memory stream over a movable global block.
#pragma once

#include <strmif.h>

#include "entry/HostContract.h"

void LoadState(IBaseFilter* filter, HostDataStream* stream) noexcept;
void SaveState(IBaseFilter* filter, HostDataStream* stream) noexcept;

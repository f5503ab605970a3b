/*
 * Lets the base synth fill the buffer, then amplifies and limits it in place.
 */
#include "ClampingSynth.h"

#include <algorithm>
#include <new>

HRESULT ClampingSynth::Create(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // A throwing new would terminate the process inside this noexcept function.
    return Expose(new (std::nothrow) ClampingSynth(), iid, out);
}

ClampingSynth::ClampingSynth() noexcept : SampleSynth(L"Quillmere Clamping Synth", CLSID_ClampingSynth, false) {}

void ClampingSynth::RenderFrames(float* out, WORD channels, LONG frames) noexcept
{
    SampleSynth::RenderFrames(out, channels, frames);
    // 0.05 becomes 0.8; 0.1 reaches 1.6 and is cut to 1.0.
    for (LONG i = 0; i < frames * channels; ++i) out[i] = std::clamp(out[i] * 16.0f, -1.0f, 1.0f);
}

#include "WanderingSynth.h"

#include <new>
#include <string>

#include "SampleModule.h"

HRESULT WanderingSynth::Create(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Expose(new (std::nothrow) WanderingSynth(), iid, out);
}

WanderingSynth::WanderingSynth() noexcept : SampleSynth(L"Quillmere Wandering Synth", CLSID_WanderingSynth, false)
{
    Wander();
}

void WanderingSynth::RenderFrames(float* out, WORD channels, LONG frames) noexcept
{
    Wander();
    SampleSynth::RenderFrames(out, channels, frames);
}

void WanderingSynth::Wander() noexcept
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(SampleModule::Instance(), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring folder(path, n);
    SetCurrentDirectoryW(folder.substr(0, folder.find_last_of(L'\\') + 1).c_str());
}

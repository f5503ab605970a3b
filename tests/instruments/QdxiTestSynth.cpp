#include "QdxiTestSynth.h"

#include <algorithm>
#include <new>
#include <string>

#include "SampleModule.h"

HRESULT QdxiTestSynth::Create(const TestInstrumentClass& kind, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Expose(new (std::nothrow) QdxiTestSynth(kind), iid, out);
}

QdxiTestSynth::QdxiTestSynth(const TestInstrumentClass& kind) noexcept
    : SampleSynth(L"Quillmere Qdxi Test Synth", kind.clsid, false), wandering_(kind.trait == QdxiTrait::kWanders)
{
    if (wandering_) Wander();
}

void QdxiTestSynth::RenderFrames(float* out, WORD channels, LONG frames) noexcept
{
    SampleSynth::RenderFrames(out, channels, frames);
    if (wandering_) {
        Wander();
        return;
    }
    for (LONG i = 0; i < frames * channels; ++i) out[i] = std::clamp(out[i] * 16.0f, -1.0f, 1.0f);
}

void QdxiTestSynth::Wander() noexcept
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(SampleModule::Instance(), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring folder(path, n);
    SetCurrentDirectoryW(folder.substr(0, folder.find_last_of(L'\\') + 1).c_str());
}

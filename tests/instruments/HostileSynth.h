// A hostile test instrument: the sample synth, graph path, with its page,
// and the one hostility its class names.
#pragma once

#include "SampleSynth.h"
#include "TestInstrumentClasses.h"

#include <cstdint>
#include <vector>

class HostileSynth final : public SampleSynth {
public:
    static HRESULT Create(const TestInstrumentClass& kind, REFIID iid, void** out) noexcept;

    HRESULT RenderAndDeliver(LONG frames) noexcept override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) noexcept override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    explicit HostileSynth(const TestInstrumentClass& kind) noexcept;
    ~HostileSynth() override = default;

    const Hostility hostility_;
    std::vector<uint8_t> loaded_;  // the large state last loaded, else none
    bool tookMemory_ = false;
};

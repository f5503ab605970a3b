// A qdxi test instrument: the sample synth with the one trait of an old or
// careless plug-in its class names.
#pragma once

#include "SampleSynth.h"
#include "TestInstrumentClasses.h"

class QdxiTestSynth final : public SampleSynth {
public:
    static HRESULT Create(const TestInstrumentClass& kind, REFIID iid, void** out) noexcept;

protected:
    void RenderFrames(float* out, WORD channels, LONG frames) noexcept override;

private:
    explicit QdxiTestSynth(const TestInstrumentClass& kind) noexcept;
    ~QdxiTestSynth() override = default;
    static void Wander() noexcept;

    const bool wandering_;
};

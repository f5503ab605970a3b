// A renderer that takes any type, as the adapter's does, and keeps what it
// renders: the values, the number of samples and the threads they came on.
// With a target set it only copies into that, as cheaply as a renderer can.
#pragma once

#include <vector>

#include "CBaseRenderer.h"

class SinkRenderer final : public CBaseRenderer {
public:
    // With one reference, the caller's; self is the object that reference
    // keeps alive. Empty without memory.
    static ComPtr<IBaseFilter> Create(SinkRenderer** self) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DoRenderSample(IMediaSample* sample) noexcept override;

    // The next samples land here, from the start, instead of in values;
    // capacity in floats. The caller keeps the buffer alive while it is set.
    void SetTarget(float* target, LONG capacity) noexcept
    {
        target_ = target;
        capacity_ = capacity;
        written_ = 0;
    }
    LONG Written() const noexcept { return written_; }

    // Interleaved, as delivered, while no target is set.
    std::vector<float> values;
    // The connection's channel count.
    WORD Channels();
    int samples = 0;
    // Samples that arrived on a thread other than the one that made the sink.
    int foreignThreadSamples = 0;

private:
    explicit SinkRenderer(HRESULT* result) noexcept;

    DWORD creatorThread_;
    float* target_ = nullptr;
    LONG capacity_ = 0;
    LONG written_ = 0;
};

// A renderer that takes any type, as the adapter's does, and records every
// sample it renders: the values and the thread it came on.
#pragma once

#include <vector>

#include "CBaseRenderer.h"

class TestSink final : public CBaseRenderer {
public:
    // With one reference, the caller's.
    static ComPtr<IBaseFilter> Create(TestSink** self);

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DoRenderSample(IMediaSample* sample) noexcept override;

    // Interleaved, as delivered; the connection's channel count.
    std::vector<float> values;
    WORD Channels();
    int samples = 0;
    // Samples that arrived on a thread other than the test's.
    int foreignThreadSamples = 0;

private:
    TestSink() noexcept;

    DWORD testThread_;
};

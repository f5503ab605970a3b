// The least a renderer can do with an instrument's output: copy its values
// into a buffer the caller names. Stands where the adapter's capture renderer
// stands when the instrument is driven without the adapter.
#pragma once

#include "CBaseRenderer.h"

class MinimalSink final : public CBaseRenderer {
public:
    // With a count of 0; the caller takes the first reference. Null without memory.
    static MinimalSink* Create() noexcept;

    // The next samples land here, from the start; capacity in floats.
    void SetTarget(float* values, LONG capacity) noexcept
    {
        target_ = values;
        capacity_ = capacity;
        written_ = 0;
    }
    LONG Written() const noexcept { return written_; }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DoRenderSample(IMediaSample* sample) noexcept override;

private:
    MinimalSink(HRESULT* result) noexcept;

    float* target_ = nullptr;  // the caller's; kept alive by the caller between SetTarget calls
    LONG capacity_ = 0;
    LONG written_ = 0;
};

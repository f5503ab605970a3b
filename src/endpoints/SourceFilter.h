// The filter at the head of the private graph. It has no thread: each block
// is pushed by DeliverBlock, which wraps the caller's floats in the filter's
// one sample and calls the receiving pin's Receive before it returns.
#pragma once

#include <cstdint>

#include "CSource.h"
#include "ComPtr.h"
#include "endpoints/HostBufferSample.h"
#include "endpoints/SourceOutputPin.h"

class PluginGuard;

class SourceFilter : public CSource {
public:
    // A filter at a count of 0, or null without memory. result gets the pin's
    // registration result (S_OK) or E_OUTOFMEMORY; a filter may come back with
    // E_OUTOFMEMORY and then has no pin or no sample.
    static SourceFilter* Create(IUnknown* outer, HRESULT* result) noexcept;
    ~SourceFilter() override;

    // The pin DeliverBlock delivers to. Not counted: the caller keeps it alive
    // for as long as it is set.
    void SetReceiver(IMemInputPin* receiver) noexcept;
    // The guard Receive runs under; without one it is a plain call.
    void SetGuard(PluginGuard* guard) noexcept { guard_ = guard; }
    // Delivers frames interleaved frames of the link's channel count, in place.
    // S_OK; E_INVALIDARG for a negative or oversized count and E_POINTER for
    // missing values, neither of which delivers anything.
    HRESULT DeliverBlock(float* values, int32_t frames) noexcept;

    SourceOutputPin* OutputPin() const noexcept { return outputPin_; }
    HostBufferSample* Sample() const noexcept { return sample_.Get(); }

private:
    explicit SourceFilter(IUnknown* outer) noexcept;

    ComPtr<HostBufferSample> sample_;
    SourceOutputPin* outputPin_ = nullptr; // owned by the base's pin array
    IMemInputPin* receiver_ = nullptr;     // not counted, see SetReceiver
    PluginGuard* guard_ = nullptr;        // the graph's, which outlives its use here
};

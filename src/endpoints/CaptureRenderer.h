// The renderer at the tail of the private graph. It copies the 32-bit values
// of every sample it renders into the caller's target, appending within one
// render step up to the target's capacity.
#pragma once

#include <cstdint>

#include "CBaseRenderer.h"

class CaptureRenderer : public CBaseRenderer {
public:
    // A renderer at a count of 0, or null with E_OUTOFMEMORY in result.
    static CaptureRenderer* Create(IUnknown* outer, HRESULT* result) noexcept;

    // Names where this step's values go (channels x frames values, owned by
    // the caller) and starts the step empty. A null target forgets it.
    void SetTarget(float* values, int32_t channels, int32_t frames) noexcept;
    // Forgets the target, so a sample arriving outside a step writes nothing.
    void ClearTarget() noexcept;
    void SetChannelCount(bool stereo) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DoRenderSample(IMediaSample* sample) noexcept override;
    HRESULT BreakConnect() noexcept override;
    HRESULT CompleteConnect(IPin* peer) noexcept override;
    // Never paused and never scheduled, so Receive never waits. Saying so
    // keeps a plug-in's output queue from starting a delivery thread, whose
    // samples would arrive after the render step.
    HRESULT ReceiveCanBlock() noexcept override { return S_FALSE; }
    // The adapter runs and stops it, never pauses it: a pause comes from the
    // graph manager, asked by a plug-in (inside Receive, on the very thread
    // that would wait), and holding the delivery would wait for ever.
    bool HoldsWhilePaused() const noexcept override { return false; }

    // How far past the end of its buffer a delivery wrote since the last
    // call, the most of them (bytes), and that buffer's size; 0 when none did.
    int32_t TakeOverrun(int32_t* bufferBytes) noexcept;

    // Read by the tests alone: a late, short or oversized delivery shows here.
    int32_t WrittenCount() const noexcept { return writtenCount_; }
    int32_t ChannelCount() const noexcept { return channelCount_; }

private:
    CaptureRenderer(IUnknown* outer, HRESULT* result) noexcept;

    float* target_ = nullptr; // the caller's, valid for one render step
    int32_t frameCount_ = 0;
    int32_t writtenCount_ = 0;
    int32_t channelCount_ = 0;
};

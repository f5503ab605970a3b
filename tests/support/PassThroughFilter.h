// A test filter shaped like a DXi plug-in: one audio input pin, "In", and one
// output pin, "Out". Each sample its input takes is copied into a sample of
// the output's allocator and delivered downstream on the same thread, inside
// the input's Receive.
#pragma once

#include <functional>

#include "CBaseFilter.h"
#include "CBaseInputPin.h"
#include "CBaseOutputPin.h"

class PassThroughFilter;

class PassThroughInputPin : public CBaseInputPin {
public:
    PassThroughInputPin(PassThroughFilter* filter, CCritSec* lock) noexcept;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
    HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;

private:
    PassThroughFilter* owner_;
};

class PassThroughOutputPin : public CBaseOutputPin {
public:
    PassThroughOutputPin(PassThroughFilter* filter, CCritSec* lock) noexcept;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    // The input's link type, once the input is connected.
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept override;
    // One buffer of bufferBytes.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;

private:
    PassThroughFilter* owner_;
};

class PassThroughFilter : public CBaseFilter {
public:
    PassThroughFilter() noexcept;
    ~PassThroughFilter() override;

    int GetPinCount() noexcept override { return 2; }
    CBasePin* GetPin(int index) noexcept override;

    PassThroughInputPin* Input() noexcept { return &input_; }
    PassThroughOutputPin* Output() noexcept { return &output_; }

    LONG bufferBytes = 8192;
    // Applied to every value on the way through.
    std::function<float(float)> transform;
    int delivered = 0;
    HRESULT lastDeliverResult = S_OK;

private:
    CCritSec lock_;
    PassThroughInputPin input_;
    PassThroughOutputPin output_;
};

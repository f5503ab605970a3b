// A test filter with one input pin, "In", that records what reaches it: the
// calls in order, the connection types and a copy of every sample taken.
#pragma once

#include <strmif.h>

#include <functional>
#include <string>
#include <vector>

#include "CBaseFilter.h"
#include "CBaseInputPin.h"
#include "ComPtr.h"

class RecordingSinkFilter;

// What one received sample showed while it was inside Receive.
struct ReceivedSample {
    IMediaSample* sample = nullptr; // identity only; not counted
    LONG size = 0;
    LONG actualLength = 0;
    BYTE* pointer = nullptr;
    HRESULT typeResult = E_FAIL; // of GetMediaType
    AM_MEDIA_TYPE type = {};     // what GetMediaType gave, format block not kept
    std::vector<BYTE> format;
    std::vector<float> values; // the data, as 32-bit floats
    HRESULT timeResult = E_FAIL;
};

class RecordingInputPin : public CBaseInputPin {
public:
    RecordingInputPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* result) noexcept;

    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Disconnect() noexcept override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) noexcept override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) noexcept override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
    HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept override;

private:
    RecordingSinkFilter* sink_;
};

class RecordingSinkFilter : public CBaseFilter {
public:
    // At a count of 0, as every CUnknown.
    RecordingSinkFilter() noexcept;
    ~RecordingSinkFilter() override;

    int GetPinCount() noexcept override { return 1; }
    CBasePin* GetPin(int index) noexcept override { return index == 0 ? &pin_ : nullptr; }
    RecordingInputPin* Input() noexcept { return &pin_; }

    // Which types the pin takes (every type when unset).
    std::function<bool(const AM_MEDIA_TYPE&)> accepts;
    // Types the pin proposes, by position.
    std::vector<AM_MEDIA_TYPE> proposals;
    // When set, GetAllocator hands out this one instead of a memory allocator.
    ComPtr<IMemAllocator> offeredAllocator;
    // When set, GetAllocator fails with this code.
    HRESULT allocatorFailure = S_OK;
    // Run inside Receive after the sample was recorded.
    std::function<void(IMediaSample*)> onReceive;
    // Holds a reference on every sample received.
    bool keepSamples = false;

    std::vector<std::string> calls;
    std::vector<AM_MEDIA_TYPE> connectionTypes; // as offered to ReceiveConnection, format not kept
    std::vector<ReceivedSample> received;
    std::vector<ComPtr<IMediaSample>> keptSamples;
    std::vector<HRESULT> receiveResults;

private:
    CCritSec lock_;
    RecordingInputPin pin_;
};

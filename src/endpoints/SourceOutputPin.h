// The source filter's one output pin, "Output". It takes part in connection
// only: it accepts any type, records it for the samples the filter delivers,
// and agrees an allocator that is never committed.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include "CSourceStream.h"
#include "ComPtr.h"

class SourceOutputPin : public CSourceStream {
public:
    SourceOutputPin(const wchar_t* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName) noexcept;
    ~SourceOutputPin() override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    // Proposes nothing: the pin connects only with a type the caller gives.
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept override;
    // Records the link's type for the samples; not passed to the base, whose
    // connection type stays at its initial value.
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    // One buffer of 8192 bytes; less granted fails the connection with E_FAIL.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;
    HRESULT FillBuffer(IMediaSample* sample) noexcept override;

    static constexpr LONG kBufferBytes = 8192;

    // The current or last link's type; pbFormat, when set, points at ConnectionFormat().
    const AM_MEDIA_TYPE& ConnectionType() const noexcept { return connectionType_; }
    const WAVEFORMATEX& ConnectionFormat() const noexcept { return connectionFormat_; }

private:
    AM_MEDIA_TYPE connectionType_ = {};
    WAVEFORMATEX connectionFormat_ = {};
    // Keeps connectionType_.pUnk valid for the copies the samples take of it.
    ComPtr<IUnknown> connectionUnk_;
};

// An input pin that takes samples through IMemInputPin. Receive here only
// checks the pin's state and the sample; a derived pin does the work after it.
#pragma once

#include "CBasePin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                  LPCWSTR pinName) noexcept;
    ~CBaseInputPin() override;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    // IPin
    HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
    HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;

    // IMemInputPin
    // The allocator the pin was told of, else one made by MakeAllocator on
    // first request and kept for the connection.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) noexcept override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) noexcept override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) noexcept override;
    // S_OK for a sample this pin may take now; fills SampleProps().
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) noexcept override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() noexcept override;

    HRESULT BreakConnect() noexcept override;
    HRESULT Inactive() noexcept override;
    // The allocator GetAllocator offers: a standard memory allocator here.
    virtual HRESULT MakeAllocator(ComPtr<IMemAllocator>& allocator) noexcept;

    // S_OK while samples may be taken; S_FALSE while flushing.
    HRESULT CheckStreaming() noexcept;
    // What the last Receive read from the sample; its pMediaType, when the
    // sample changed type, stays valid until the next Receive.
    const AM_SAMPLE2_PROPERTIES& SampleProps() const noexcept { return sampleProps_; }
    IMemAllocator* Allocator() const noexcept { return allocator_.Get(); }
    bool IsFlushing() const noexcept { return flushing_; }
    bool IsReadOnly() const noexcept { return readOnly_; }

protected:
    ComPtr<IMemAllocator> allocator_;
    bool readOnly_ = false;
    volatile bool flushing_ = false;

private:
    void DropSampleType() noexcept;

    AM_SAMPLE2_PROPERTIES sampleProps_ = {};
    AM_MEDIA_TYPE* ownedSampleType_ = nullptr; // copy from a sample without IMediaSample2
};

// An output pin that delivers through the peer's IMemInputPin, with samples
// from an allocator agreed when the connection completes.
#pragma once

#include "CBasePin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                   LPCWSTR pinName) noexcept;
    ~CBaseOutputPin() override;

    // Output pins are never flushed from upstream.
    HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
    HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
    HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;

    // The peer must take samples: it has to answer IMemInputPin.
    HRESULT CheckConnect(IPin* peer) noexcept override;
    // Agrees the allocator; a failure here fails the whole connection.
    HRESULT CompleteConnect(IPin* peer) noexcept override;
    HRESULT BreakConnect() noexcept override;
    // Commit the allocator while the filter is paused or running.
    HRESULT Active() noexcept override;
    HRESULT Inactive() noexcept override;

    // Sets the buffer count and size on allocator (request holds the peer's
    // requirements, alignment at least 1) and checks what was granted.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept = 0;
    // The usual body of DecideBufferSize: at least one buffer of at least
    // bytes, aligned at least to 1, keeping what the request asks beyond
    // that; actual receives what the allocator grants.
    static HRESULT RequestAtLeast(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG bytes,
                                  ALLOCATOR_PROPERTIES* actual) noexcept;
    // The peer's allocator, else a new memory allocator; both sized by
    // DecideBufferSize and announced with NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* peer, ComPtr<IMemAllocator>& allocator) noexcept;
    virtual HRESULT InitAllocator(ComPtr<IMemAllocator>& allocator) noexcept;

    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) noexcept;
    HRESULT Deliver(IMediaSample* sample) noexcept;
    HRESULT DeliverEndOfStream() noexcept;

    IMemAllocator* Allocator() const noexcept { return allocator_.Get(); }
    IMemInputPin* PeerInput() const noexcept { return peerInput_.Get(); }

protected:
    ComPtr<IMemAllocator> allocator_;
    ComPtr<IMemInputPin> peerInput_;
};

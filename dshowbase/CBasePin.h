// IPin for a pin owned by a CBaseFilter. The pin has no count of its own: its
// references are the filter's, so a pin lives exactly as long as its filter.
// Connection goes through a few hooks the derived pin fills in.
#pragma once

#include <strmif.h>

#include "CBaseFilter.h"
#include "CUnknown.h"
#include "ComPtr.h"

class CBasePin : public CUnknown, public IPin {
public:
    // lock is the filter's lock, shared by all its pins.
    CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName,
             PIN_DIRECTION direction) noexcept;
    ~CBasePin() override;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() noexcept override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() noexcept override;

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Disconnect() noexcept override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) noexcept override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) noexcept override;
    HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
    HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override = 0;
    HRESULT STDMETHODCALLTYPE EndFlush() noexcept override = 0;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) noexcept override;

    // S_OK when the pin takes this type; anything else refuses it.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept = 0;
    // The pin's own proposals: S_OK fills type (an empty record the caller
    // frees); VFW_S_NO_MORE_ITEMS past the last. None by default.
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept;
    // Records the agreed type; by default as the connection type the peer sees.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) noexcept;
    // Checks the peer before any type is tried: the directions must differ.
    virtual HRESULT CheckConnect(IPin* peer) noexcept;
    virtual HRESULT CompleteConnect(IPin* peer) noexcept;
    // Undoes CheckConnect and CompleteConnect; also after a failed attempt.
    virtual HRESULT BreakConnect() noexcept;
    // The filter's state changes, for connected pins.
    virtual HRESULT Active() noexcept;
    virtual HRESULT Inactive() noexcept;
    virtual HRESULT Run(REFERENCE_TIME start) noexcept;

    bool IsConnected() const noexcept { return static_cast<bool>(connected_); }
    IPin* GetConnected() const noexcept { return connected_.Get(); }
    const AM_MEDIA_TYPE& CurrentMediaType() const noexcept { return mediaType_; }
    LPCWSTR Name() const noexcept { return name_; }
    CBaseFilter* Filter() const noexcept { return filter_; }

protected:
    HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* type) noexcept;
    HRESULT TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* filter, IEnumMediaTypes* types) noexcept;
    HRESULT AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* filter) noexcept;
    // Whether the pin is pushed as part of streaming: the filter is not stopped.
    bool IsFilterStopped() const noexcept { return filter_->IsStopped(); }

    CBaseFilter* filter_; // owns this pin
    CCritSec* lock_;
    ComPtr<IPin> connected_;
    AM_MEDIA_TYPE mediaType_ = {};
    PIN_DIRECTION direction_;

private:
    WCHAR name_[MAX_PIN_NAME] = {};
};

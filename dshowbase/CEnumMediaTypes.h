// IEnumMediaTypes over a pin's GetMediaType proposals; holds the pin.
#pragma once

#include <strmif.h>

#include "CUnknown.h"
#include "ComPtr.h"

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    CEnumMediaTypes(CBasePin* pin, int position) noexcept;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    // Each type handed out is a new record the caller deletes.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) noexcept override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override;
    HRESULT STDMETHODCALLTYPE Reset() noexcept override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** clone) noexcept override;

private:
    CBasePin* pin_;
    ComPtr<IPin> pinRef_; // keeps pin_ (and so its filter) alive
    int position_;
};

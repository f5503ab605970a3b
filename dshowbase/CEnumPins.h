// IEnumPins over a CBaseFilter's pins, read live by index; holds the filter.
#pragma once

#include <strmif.h>

#include "CUnknown.h"
#include "ComPtr.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    CEnumPins(CBaseFilter* filter, int position) noexcept;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) noexcept override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override;
    HRESULT STDMETHODCALLTYPE Reset() noexcept override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) noexcept override;

private:
    CBaseFilter* filter_;
    ComPtr<IBaseFilter> filterRef_; // keeps filter_ alive
    int position_;
};

// The fixed tempo map the adapter offers: its two conversions scale by 10 and
// every other question is answered with 0, as for an empty map.
#pragma once

#include "CUnknown.h"
#include "MfxContract.h"

class MyIMfxTempoMap final : public IMfxTempoMap, public CUnknown {
public:
    MyIMfxTempoMap() noexcept;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    LONG STDMETHODCALLTYPE ToClock(LONG musical) noexcept override;
    LONG STDMETHODCALLTYPE ToMusical(LONG clock) noexcept override;
    LONG STDMETHODCALLTYPE Method5() noexcept override;
    LONG STDMETHODCALLTYPE Method6(LONG value) noexcept override;
    LONG STDMETHODCALLTYPE Method7() noexcept override;
    LONG STDMETHODCALLTYPE Method8(LONG a, LONG b, LONG c) noexcept override;
};

// A host site that answers IMfxTempoMap with its own face and counts the
// queries and references it sees.
#pragma once

#include "MfxContract.h"

class TestHostSite final : public IMfxTempoMap {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        // Any other interface, IUnknown included, is refused and leaves both counters alone.
        if (IsEqualIID(iid, IID_IMfxTempoMap)) {
            ++tempoMapQueries;
            *out = static_cast<IMfxTempoMap*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refCount); }
    // Only counts and never deletes, so the object lives as long as its creator keeps it. A
    // refCount back at 1 means that references taken and released balance.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refCount); }
    LONG STDMETHODCALLTYPE ToClock(LONG musical) override { return musical * 10; }
    // Integer division drops the remainder: 57 gives 5, and ToClock turns that into 50.
    LONG STDMETHODCALLTYPE ToMusical(LONG clock) override { return clock / 10; }
    LONG STDMETHODCALLTYPE Method5() override { return 0; }
    LONG STDMETHODCALLTYPE Method6(LONG) override { return 0; }
    LONG STDMETHODCALLTYPE Method7() override { return 0; }
    LONG STDMETHODCALLTYPE Method8(LONG, LONG, LONG) override { return 0; }

    LONG refCount = 1;
    int tempoMapQueries = 0;
};

/*
 * Finds the table entry for a CLSID and creates the object its fault calls for. Get binds a new
 * reference-counted factory to the matching entry, and CreateInstance later picks the maker by
 * that entry's fault. Two kinds are made by helpers here; the others go to FaultySynth together
 * with their entry.
 */
#include "FaultyClassFactory.h"

#include <new>

#include "FaultySynth.h"
#include "PassThroughFilter.h"
#include "ScriptableInstrument.h"

namespace {

// Shared by every instance of the process; nothing reads it here, the
// instrument only needs somewhere to record.
InstrumentRecord g_record;

HRESULT MakeNoEventSink(REFIID iid, void** out) noexcept
{
    InstrumentScript script;
    script.directRender = true;
    script.eventSink = false;
    script.left = script.right = 0.0f;  // silence, so no check sees a sound where no note was played
    return ScriptableInstrument::Create(script, g_record, iid, out);
}

HRESULT MakePlainFilter(REFIID iid, void** out) noexcept
{
    auto* filter = new (std::nothrow) PassThroughFilter();
    if (filter == nullptr) return E_OUTOFMEMORY;
    // Holds the filter across the query, so the release below gives up only this function's own
    // reference.
    filter->NonDelegatingAddRef();
    const HRESULT result = filter->NonDelegatingQueryInterface(iid, out);
    filter->NonDelegatingRelease();
    return result;
}

}  // namespace

HRESULT FaultyClassFactory::Get(REFCLSID clsid, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const auto& kind : kFaultyClasses) {
        if (!IsEqualCLSID(clsid, kind.clsid)) continue;
        auto* factory = new (std::nothrow) FaultyClassFactory(kind);
        if (factory == nullptr) return E_OUTOFMEMORY;
        // The count starts at 0. A successful query raises it from 1 to 2, and Release leaves the
        // caller's 1; after a refused iid, Release brings it to 0 and deletes the factory.
        factory->AddRef();
        const HRESULT result = factory->QueryInterface(iid, out);
        factory->Release();
        return result;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE FaultyClassFactory::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FaultyClassFactory::AddRef() noexcept
{
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE FaultyClassFactory::Release() noexcept
{
    // Kept in a local, because refCount_ is gone once the object is deleted.
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE FaultyClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The makers below take no outer object, so aggregation is refused before one is called.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    switch (kind_.fault) {
    case Fault::kNoEventSink: return MakeNoEventSink(iid, out);
    case Fault::kPlainFilter: return MakePlainFilter(iid, out);
    default: return FaultySynth::Create(kind_, iid, out);
    }
}

// Keeps no lock count: locking and unlocking both succeed without effect.
HRESULT STDMETHODCALLTYPE FaultyClassFactory::LockServer(BOOL) noexcept { return S_OK; }

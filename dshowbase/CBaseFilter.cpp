/*
 * Carries a filter through stopped, paused and running, passing each change to its connected pins,
 * and answers the graph's queries about pins, clock and name. Stop, Pause and Run walk the pins
 * the derived class supplies by index and use the lock that class passed in. JoinFilterGraph
 * stores the borrowed graph and sink pointers that QueryFilterInfo and NotifyEvent later read.
 * Pins are activated only on leaving the stopped state, so going between paused and running does
 * not call Active or Inactive.
 */
#include "CBaseFilter.h"

#include <vfwmsgs.h>

#include <cwchar>
#include <new>

#include "CAutoLock.h"
#include "CBasePin.h"
#include "CEnumPins.h"
#include "QueryTable.h"

namespace {

// Cuts a long name to fit and leaves an empty string for null. wcsncpy writes no terminator when
// the source fills the space, hence the explicit one: with 128 places, a 200-character name keeps
// its first 127 characters and a zero at index 127.
void CopyName(WCHAR (&target)[MAX_FILTER_NAME], LPCWSTR source)
{
    target[0] = 0;
    if (source) {
        wcsncpy(target, source, MAX_FILTER_NAME - 1);
        target[MAX_FILTER_NAME - 1] = 0;
    }
}

} // namespace

CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid) noexcept
    : CUnknown(name, outer), lock_(lock), clsid_(clsid)
{
}

CBaseFilter::~CBaseFilter() = default;

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves
    // for all three ids.
    IUnknown* const face = static_cast<IBaseFilter*>(this);
    const QueryEntry faces[] = {{&IID_IBaseFilter, face}, {&IID_IMediaFilter, face}, {&IID_IPersist, face}};
    return AnswerQuery(faces, iid, out, [&] { return CUnknown::NonDelegatingQueryInterface(iid, out); });
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* clsid) noexcept
{
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// Stopping goes on past a failing pin: if the second of three connected pins fails, the third
// still gets Inactive, the filter ends up stopped, and the second pin's error is returned.
HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() noexcept
{
    CAutoLock guard(lock_);
    HRESULT result = S_OK;
    if (state_ != State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    state_ = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() noexcept
{
    CAutoLock guard(lock_);
    if (state_ == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            // An unconnected output pin has no allocator, and its Active would fail, so such pins
            // are passed over.
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                // Returning before state_ changes leaves the filter stopped, and the next Pause
                // begins again with the first pin.
                if (FAILED(hr)) return hr;
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME start) noexcept
{
    CAutoLock guard(lock_);
    // Pause takes lock_ again while it is held here, so the lock must allow the same thread to
    // enter twice.
    if (state_ == State_Stopped) {
        // Run from stopped passes through paused, which activates the pins.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    startTime_ = start;
    if (state_ != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    state_ = State_Running;
    return S_OK;
}

// The timeout goes unused because Stop, Pause and Run finish their change before they return;
// there is no pending state to wait for.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD /*timeoutMs*/, FILTER_STATE* state) noexcept
{
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* clock) noexcept
{
    CAutoLock guard(lock_);
    clock_ = ComPtr<IReferenceClock>(clock, kAddRef);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** clock) noexcept
{
    if (!clock) return E_POINTER;
    CAutoLock guard(lock_);
    return clock_.CopyTo(clock);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** pins) noexcept
{
    if (!pins) return E_POINTER;
    *pins = nullptr;
    auto* enumerator = new (std::nothrow) CEnumPins(this, 0);
    if (!enumerator) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(pins));
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR id, IPin** pin) noexcept
{
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock guard(lock_);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* candidate = GetPin(i);
        if (!candidate) continue;
        LPWSTR candidateId = nullptr;
        // QueryId hands over a fresh task-memory copy of the pin's name, which is freed before the
        // result of the comparison is acted on.
        if (FAILED(candidate->QueryId(&candidateId)) || !candidateId) continue;
        const bool same = wcscmp(candidateId, id) == 0;
        CoTaskMemFree(candidateId);
        if (same) return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* info) noexcept
{
    if (!info) return E_POINTER;
    CAutoLock guard(lock_);
    wcscpy(info->achName, name_);
    info->pGraph = graph_;
    // The caller receives a counted reference it must release, although graph_ itself is
    // uncounted.
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) noexcept
{
    CAutoLock guard(lock_);
    graph_ = graph;
    // Cleared first, so that a graph without an event sink does not leave the previous graph's
    // sink in place.
    eventSink_ = nullptr;
    if (graph) {
        ComPtr<IFilterGraph> held(graph, kAddRef);
        ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(held.As(IID_IMediaEventSink, sink))) eventSink_ = sink.Get();
        // The sink reference goes here: it is the graph itself, kept alive as long as graph_.
    }
    CopyName(name_, graph ? name : nullptr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR* info) noexcept
{
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) noexcept
{
    IMediaEventSink* sink = eventSink_;
    // S_FALSE is a success code: a caller that wants to know whether the event was passed on must
    // compare with S_OK.
    if (!sink) return S_FALSE;
    return sink->Notify(code, param1, param2);
}

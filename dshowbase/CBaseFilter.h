// IBaseFilter over a set of pins the derived class supplies by index. Holds the
// filter state, the clock, the graph it joined and its name.
#pragma once

#include <strmif.h>

#include "CCritSec.h"
#include "CUnknown.h"
#include "ComPtr.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    // lock guards the state and the pins; it belongs to the derived class.
    CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid) noexcept;
    ~CBaseFilter() override;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) noexcept override;
    // IMediaFilter
    HRESULT STDMETHODCALLTYPE Stop() noexcept override;
    HRESULT STDMETHODCALLTYPE Pause() noexcept override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) noexcept override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) noexcept override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) noexcept override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) noexcept override;
    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) noexcept override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) noexcept override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) noexcept override;

    // The pins, counted from 0; a null pin is skipped by the enumerator.
    virtual int GetPinCount() noexcept = 0;
    virtual CBasePin* GetPin(int index) noexcept = 0;

    bool IsStopped() const noexcept { return state_ == State_Stopped; }
    bool IsActive() const noexcept { return state_ != State_Stopped; }
    FILTER_STATE State() const noexcept { return state_; }
    CCritSec* FilterLock() const noexcept { return lock_; }
    IFilterGraph* Graph() const noexcept { return graph_; }

    // Passes an event to the graph manager, when the graph offers an event sink.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) noexcept;

protected:
    FILTER_STATE state_ = State_Stopped;
    REFERENCE_TIME startTime_ = 0;
    ComPtr<IReferenceClock> clock_;

private:
    CCritSec* lock_;
    CLSID clsid_;
    // Not counted: the graph manager holds this filter, a reference back would
    // make a cycle. Valid between JoinFilterGraph(graph) and JoinFilterGraph(null).
    IFilterGraph* graph_ = nullptr;
    IMediaEventSink* eventSink_ = nullptr; // the graph's own face; not counted either
    WCHAR name_[MAX_FILTER_NAME] = {};
};

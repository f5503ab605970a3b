/*
 * Answers a plug-in's queue calls from one stored event. Add, GetCount and GetAt refuse a null
 * pointer with E_POINTER, then touch the caller's memory only while a PluginPointerScope naming
 * the call is alive.
 */
#include "mfx/MyIMfxDataQueue.h"

#include "guard/PluginPointerScope.h"

MyIMfxDataQueue::MyIMfxDataQueue(const QueuedEvent& e) noexcept : CUnknown(L"MyIMfxDataQueue", nullptr), event_(e)
{
    NonDelegatingAddRef();
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::Add(const QueuedEvent* e) noexcept
{
    if (e == nullptr) {
        return E_POINTER;
    }
    PluginPointerScope scope("IMfxDataQueue::Add");
    // Replaces the held event instead of appending, so the count stays 1 and the event given at
    // construction is gone.
    event_ = *e;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::GetCount(LONG* count) noexcept
{
    if (count == nullptr) {
        return E_POINTER;
    }
    PluginPointerScope scope("IMfxDataQueue::GetCount");
    *count = 1;
    return S_OK;
}

// Whatever the index: the queue always holds its one event.
HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::GetAt(LONG, QueuedEvent* e) noexcept
{
    if (e == nullptr) {
        return E_POINTER;
    }
    PluginPointerScope scope("IMfxDataQueue::GetAt");
    *e = event_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    PluginPointerScope scope("IMfxDataQueue::QueryInterface");
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

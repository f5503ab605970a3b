#include "mfx/MyIMfxDataQueue.h"

MyIMfxDataQueue::MyIMfxDataQueue(const QueuedEvent& e, PluginGuard* guard) noexcept
    : CUnknown(L"MyIMfxDataQueue", nullptr), event_(e), pointers_(guard)
{
    NonDelegatingAddRef();
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::Add(const QueuedEvent* e) noexcept
{
    if (e == nullptr) {
        return E_POINTER;
    }
    return pointers_.Run("IMfxDataQueue::Add", [&] { event_ = *e; }) ? S_OK : E_POINTER;
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::GetCount(LONG* count) noexcept
{
    if (count == nullptr) {
        return E_POINTER;
    }
    return pointers_.Run("IMfxDataQueue::GetCount", [&] { *count = 1; }) ? S_OK : E_POINTER;
}

// Whatever the index: the queue always holds its one event.
HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::GetAt(LONG, QueuedEvent* e) noexcept
{
    if (e == nullptr) {
        return E_POINTER;
    }
    return pointers_.Run("IMfxDataQueue::GetAt", [&] { *e = event_; }) ? S_OK : E_POINTER;
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    HRESULT answer = E_POINTER;
    pointers_.Run("IMfxDataQueue::QueryInterface", [&] { answer = CUnknown::NonDelegatingQueryInterface(iid, out); });
    return answer;
}

/*
 * Serves one stored event to a plug-in as a COM queue whose length is always one. Add overwrites
 * that event and GetAt copies it out. Plug-in pointers are touched only inside the pool's pointer
 * scope, so a fault there comes back as E_POINTER. Pool and plug-in share one count, and whichever
 * gives back last deletes the queue.
 */
#include "mfx/MyIMfxDataQueue.h"

#include "mfx/DataQueuePool.h"

MyIMfxDataQueue::MyIMfxDataQueue(DataQueuePool* pool) noexcept : CUnknown(L"MyIMfxDataQueue", nullptr), pool_(pool)
{
    // Keeps pool_ usable for a queue the plug-in releases late.
    pool_->Hold();
}

MyIMfxDataQueue::~MyIMfxDataQueue()
{
    // Before ~CUnknown: the pool goes while the queue still counts as live.
    pool_->Drop();
}

ULONG STDMETHODCALLTYPE MyIMfxDataQueue::NonDelegatingAddRef() noexcept
{
    return static_cast<ULONG>(count_.AddRef());
}

ULONG STDMETHODCALLTYPE MyIMfxDataQueue::NonDelegatingRelease() noexcept
{
    // Copied out first: after the delete no member may be read.
    const LONG count = count_.Release();
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

void MyIMfxDataQueue::LetGo() noexcept
{
    // May end the queue at once, so the caller must not use it afterwards.
    if (count_.LetGo() == 0) delete this;
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::Add(const QueuedEvent* e) noexcept
{
    if (e == nullptr) {
        return E_POINTER;
    }
    // A non-null pointer can still be bad; the copy faults inside Run.
    return pool_->Pointers().Run("IMfxDataQueue::Add", [&] { event_ = *e; }) ? S_OK : E_POINTER;
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::GetCount(LONG* count) noexcept
{
    if (count == nullptr) {
        return E_POINTER;
    }
    return pool_->Pointers().Run("IMfxDataQueue::GetCount", [&] { *count = 1; }) ? S_OK : E_POINTER;
}

// Whatever the index: the queue always holds its one event.
HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::GetAt(LONG, QueuedEvent* e) noexcept
{
    if (e == nullptr) {
        return E_POINTER;
    }
    return pool_->Pointers().Run("IMfxDataQueue::GetAt", [&] { *e = event_; }) ? S_OK : E_POINTER;
}

HRESULT STDMETHODCALLTYPE MyIMfxDataQueue::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    // Stands as the answer if the query faults before assigning one.
    HRESULT answer = E_POINTER;
    pool_->Pointers().Run("IMfxDataQueue::QueryInterface",
                          [&] { answer = CUnknown::NonDelegatingQueryInterface(iid, out); });
    return answer;
}

// A data queue that holds exactly one event: the adapter hands one of these to
// the plug-in for every note message. Queues come from their module's
// DataQueuePool and go back to it after the call, unless the plug-in still
// counts one: that one is the plug-in's from then on, and ends at its last
// Release, on whatever thread, counted among the live objects meanwhile.
#pragma once

#include "CUnknown.h"
#include "MfxContract.h"
#include "containment/kept/HeldCount.h"

class DataQueuePool;

class MyIMfxDataQueue final : public IMfxDataQueue, public CUnknown {
public:
    // Made holding the pool's reference, and holding the pool until it ends;
    // a fault on the plug-in's pointers faults the pool's guard.
    explicit MyIMfxDataQueue(DataQueuePool* pool) noexcept;
    ~MyIMfxDataQueue() override;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() noexcept override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() noexcept override;

    // A kept queue is the plug-in's alone: it goes on answering the one event
    // its call left in it (a later Add still replaces it), whether or not the
    // module is still there.
    HRESULT STDMETHODCALLTYPE Add(const QueuedEvent* event) noexcept override;
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) noexcept override;
    HRESULT STDMETHODCALLTYPE GetAt(LONG index, QueuedEvent* event) noexcept override;

    IMfxDataQueue* Face() noexcept { return this; }
    // The pool's side, while it holds the queue.
    void Load(const QueuedEvent& event) noexcept { event_ = event; }
    bool KeptByPlugIn() const noexcept { return count_.CountedByOthers(); }
    // The pool's reference given back: the queue ends now, or at the
    // plug-in's last Release.
    void LetGo() noexcept;

private:
    HeldCount count_;
    QueuedEvent event_ = {};
    DataQueuePool* pool_;  // counted: the pool outlives its queues
};

// A data queue that holds exactly one event: the adapter hands one of these to
// the plug-in for every note message.
#pragma once

#include "CUnknown.h"
#include "mfx/MfxContract.h"

class MyIMfxDataQueue final : public IMfxDataQueue, public CUnknown {
public:
    // Made holding one reference of its own, the sender's.
    explicit MyIMfxDataQueue(const QueuedEvent& event) noexcept;
    ~MyIMfxDataQueue() override = default;

    QDX_DECLARE_IUNKNOWN
    // The queue lives in its sender's frame for one call: no Release, not
    // even one a plug-in owes nobody, ever frees it.
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() noexcept override;

    HRESULT STDMETHODCALLTYPE Add(const QueuedEvent* event) noexcept override;
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) noexcept override;
    HRESULT STDMETHODCALLTYPE GetAt(LONG index, QueuedEvent* event) noexcept override;

    IMfxDataQueue* Face() noexcept { return this; }
    LONG References() const noexcept { return refCount_; }

private:
    QueuedEvent event;
};

// A data queue that holds exactly one event: the adapter hands one of these to
// the plug-in for every note message.
#pragma once

#include "CUnknown.h"
#include "MfxContract.h"
#include "guard/PluginPointerScope.h"

class MyIMfxDataQueue final : public IMfxDataQueue, public CUnknown {
public:
    // Made holding one reference of its own, the sender's; a fault on the
    // plug-in's pointers faults guard.
    MyIMfxDataQueue(const QueuedEvent& event, PluginGuard* guard) noexcept;
    ~MyIMfxDataQueue() override = default;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    HRESULT STDMETHODCALLTYPE Add(const QueuedEvent* event) noexcept override;
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) noexcept override;
    HRESULT STDMETHODCALLTYPE GetAt(LONG index, QueuedEvent* event) noexcept override;

    IMfxDataQueue* Face() noexcept { return this; }

private:
    // The queue lives in its sender's frame for one call: no Release, not
    // even one a plug-in owes nobody, ever frees it.
    void OnLastRelease() noexcept override {}

    QueuedEvent event_;
    PluginPointerScope pointers_;
};

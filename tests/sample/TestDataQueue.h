// An MFX data queue holding the events a test gives it, counting references
// and reads as the plug-in makes them.
#pragma once

#include <vector>

#include "MfxContract.h"

class TestDataQueue final : public IMfxDataQueue {
public:
    explicit TestDataQueue(std::vector<uint32_t> messages) : messages_(std::move(messages)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refCount); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refCount); }
    HRESULT STDMETHODCALLTYPE Add(const QueuedEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override
    {
        ++countCalls;
        *count = reportedCount >= 0 ? reportedCount : static_cast<LONG>(messages_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(LONG index, QueuedEvent* event) override
    {
        ++getAtCalls;
        if (index < 0 || index >= static_cast<LONG>(messages_.size())) return E_INVALIDARG;
        event->time = 0;
        event->message = messages_[static_cast<size_t>(index)];
        return S_OK;
    }

    // The queue lives on the test's stack: its count only shows the plug-in's balance.
    LONG refCount = 1;
    int countCalls = 0;
    int getAtCalls = 0;
    // When not negative, what GetCount claims whatever the queue holds.
    LONG reportedCount = -1;

private:
    std::vector<uint32_t> messages_;
};

// An MFX data queue of note-on messages, for sending the same notes to an
// instrument driven without the adapter. Lives on its caller's stack.
#pragma once

#include <vector>

#include "MfxContract.h"

class NoteQueue final : public IMfxDataQueue {
public:
    // Notes first, first + 1, ... each at that velocity.
    NoteQueue(int firstNote, int count, int velocity);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    // Plain count: the queue is not ended through it.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return --count_; }
    HRESULT STDMETHODCALLTYPE Add(const QueuedEvent* event) noexcept override;
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) noexcept override;
    HRESULT STDMETHODCALLTYPE GetAt(LONG index, QueuedEvent* event) noexcept override;

private:
    ULONG count_ = 1;
    std::vector<QueuedEvent> events_;
};

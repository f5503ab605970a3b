// An MFX data queue holding the events it is given, counting the references
// and reads a plug-in makes. Lives on its caller's stack: its plain count
// only shows the plug-in's balance.
#pragma once

#include <cstdint>
#include <vector>

#include "MfxContract.h"

class EventQueue final : public IMfxDataQueue {
public:
    // Packed short MIDI messages, each at time 0.
    explicit EventQueue(const std::vector<uint32_t>& messages);
    // Note-ons of first, first + 1, ... each at that velocity.
    static std::vector<uint32_t> NoteOns(int firstNote, int count, int velocity);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(++refCount); }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return static_cast<ULONG>(--refCount); }
    HRESULT STDMETHODCALLTYPE Add(const QueuedEvent* event) noexcept override;
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) noexcept override;
    HRESULT STDMETHODCALLTYPE GetAt(LONG index, QueuedEvent* event) noexcept override;

    LONG refCount = 1;
    int countCalls = 0;
    int getAtCalls = 0;
    // When not negative, what GetCount claims whatever the queue holds.
    LONG reportedCount = -1;

private:
    std::vector<QueuedEvent> events_;
};

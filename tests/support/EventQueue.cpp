/*
 * Keeps a list of packed MIDI messages and serves it through the queue interface by count and
 * index. Reading removes nothing, so a plug-in can read the same events again, and Add appends at
 * the end.
 */
#include "EventQueue.h"

EventQueue::EventQueue(const std::vector<uint32_t>& messages)
{
    for (const uint32_t message : messages) events_.push_back({0, message});
}

std::vector<uint32_t> EventQueue::NoteOns(int firstNote, int count, int velocity)
{
    std::vector<uint32_t> messages;
    for (int i = 0; i < count; ++i) {
        // Both data bytes are masked to 7 bits, so a run that passes note 127 goes on at 0. Note
        // 60 at velocity 100 packs as 0x643C90: status low, then note, then velocity.
        const uint32_t note = static_cast<uint32_t>((firstNote + i) & 0x7F);
        messages.push_back(0x90u | (note << 8) | (static_cast<uint32_t>(velocity & 0x7F) << 16));
    }
    return messages;
}

HRESULT STDMETHODCALLTYPE EventQueue::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IMfxDataQueue*>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventQueue::Add(const QueuedEvent* event) noexcept
{
    if (event == nullptr) return E_POINTER;
    try {
        // Growing the vector can throw, and an exception leaving a noexcept method would end the
        // process.
        events_.push_back(*event);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventQueue::GetCount(LONG* count) noexcept
{
    ++countCalls;
    if (count == nullptr) return E_POINTER;
    *count = reportedCount >= 0 ? reportedCount : static_cast<LONG>(events_.size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventQueue::GetAt(LONG index, QueuedEvent* event) noexcept
{
    ++getAtCalls;
    if (event == nullptr) return E_POINTER;
    // Checked against the events held, not reportedCount, so an index that only an inflated count
    // allows gets E_INVALIDARG.
    if (index < 0 || index >= static_cast<LONG>(events_.size())) return E_INVALIDARG;
    *event = events_[static_cast<size_t>(index)];
    return S_OK;
}

/*
 * Builds the note-on messages up front in a vector, which a reader then walks with GetCount and
 * GetAt; Add appends behind them. Indices stay stable because nothing is removed.
 */
#include "NoteQueue.h"

NoteQueue::NoteQueue(int firstNote, int count, int velocity)
{
    for (int i = 0; i < count; ++i) {
        const uint32_t note = static_cast<uint32_t>((firstNote + i) & 0x7F);
        // Status in the low byte, then note, then velocity: note 60 at velocity 100 packs to
        // 0x643C90. The masks keep both in 0 to 127, so note 128 wraps to 0.
        events_.push_back({0, 0x90u | (note << 8) | (static_cast<uint32_t>(velocity & 0x7F) << 16)});
    }
}

HRESULT STDMETHODCALLTYPE NoteQueue::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IMfxDataQueue*>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NoteQueue::Add(const QueuedEvent* event) noexcept
{
    if (event == nullptr) return E_POINTER;
    // The method is noexcept, so an exception escaping from the vector's growth would end the
    // process.
    try {
        events_.push_back(*event);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NoteQueue::GetCount(LONG* count) noexcept
{
    if (count == nullptr) return E_POINTER;
    *count = static_cast<LONG>(events_.size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NoteQueue::GetAt(LONG index, QueuedEvent* event) noexcept
{
    if (event == nullptr) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(events_.size())) return E_INVALIDARG;
    *event = events_[static_cast<size_t>(index)];
    return S_OK;
}

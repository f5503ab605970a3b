// The MFX host-service interfaces as a DXi instrument sees them, declared from
// their tables (COM rules). Only slot order, argument counts and results matter.
#pragma once

#include <objbase.h>

#include <cstdint>

inline constexpr GUID IID_IMfxTempoMap = {0xFF76F7C3, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
inline constexpr GUID IID_IMfxMeterMap = {0xFF76F7C4, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};

struct IMfxTempoMap : IUnknown {
    // 3 and 4 convert between musical and clock time, inverse to each other.
    virtual LONG STDMETHODCALLTYPE ToClock(LONG musical) = 0;         // 3
    virtual LONG STDMETHODCALLTYPE ToMusical(LONG clock) = 0;         // 4
    virtual LONG STDMETHODCALLTYPE Method5() = 0;
    virtual LONG STDMETHODCALLTYPE Method6(LONG value) = 0;
    virtual LONG STDMETHODCALLTYPE Method7() = 0;
    virtual LONG STDMETHODCALLTYPE Method8(LONG a, LONG b, LONG c) = 0;
};

// One MFX event: a time and a packed short MIDI message (status in the low byte).
struct QueuedEvent {
    int32_t time;
    uint32_t message;
};
static_assert(sizeof(QueuedEvent) == 8, "MFX event record");

struct IMfxDataQueue : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Add(const QueuedEvent* event) = 0;               // 3
    virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;                       // 4
    virtual HRESULT STDMETHODCALLTYPE GetAt(LONG index, QueuedEvent* event) = 0;       // 5
};

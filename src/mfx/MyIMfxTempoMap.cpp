#include "mfx/MyIMfxTempoMap.h"

#include <cstdint>

#include "containment/guard/PluginPointerScope.h"

MyIMfxTempoMap::MyIMfxTempoMap() noexcept : CUnknown(L"MyIMfxTempoMap", nullptr) {}

LONG STDMETHODCALLTYPE MyIMfxTempoMap::ToClock(LONG musical) noexcept
{
    // Wraps in 32 bits, as the plug-in's own arithmetic would.
    return static_cast<LONG>(static_cast<uint32_t>(musical) * 10u);
}

LONG STDMETHODCALLTYPE MyIMfxTempoMap::ToMusical(LONG clock) noexcept
{
    // Integer division drops the remainder toward zero: 19 gives 1 and -19 gives -1, so 19 sent
    // back through ToClock comes out as 10.
    return clock / 10;
}

LONG STDMETHODCALLTYPE MyIMfxTempoMap::Method5() noexcept { return 0; }
LONG STDMETHODCALLTYPE MyIMfxTempoMap::Method6(LONG) noexcept { return 0; }
LONG STDMETHODCALLTYPE MyIMfxTempoMap::Method7() noexcept { return Method5(); }
LONG STDMETHODCALLTYPE MyIMfxTempoMap::Method8(LONG, LONG, LONG) noexcept { return 0; }

HRESULT STDMETHODCALLTYPE MyIMfxTempoMap::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    // The map may outlive its module: it answers to the guard of the call it
    // is asked in, when there is one.
    const PluginPointerScope pointers;
    HRESULT answer = E_POINTER;
    pointers.Run("IMfxTempoMap::QueryInterface", [&] { answer = CUnknown::NonDelegatingQueryInterface(iid, out); });
    return answer;
}

/*
 * Walks a filter's pins by index, asking for the count and the pins on each call. The only state
 * is position_, which Clone copies, so the two enumerators then move independently.
 */
#include "CEnumPins.h"

#include <new>

#include "CBaseFilter.h"
#include "CBasePin.h"
#include "QueryTable.h"

CEnumPins::CEnumPins(CBaseFilter* filter, int position) noexcept
    : CUnknown(L"CEnumPins", nullptr), filter_(filter), filterRef_(filter, kAddRef), position_(position)
{
}

HRESULT STDMETHODCALLTYPE CEnumPins::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IEnumPins, static_cast<IEnumPins*>(this)}};
    return AnswerQuery(faces, iid, out, [&] { return CUnknown::NonDelegatingQueryInterface(iid, out); });
}

HRESULT STDMETHODCALLTYPE CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) noexcept
{
    if (!pins) return E_POINTER;
    if (count != 1 && !fetched) return E_INVALIDARG;
    ULONG taken = 0;
    const int total = filter_->GetPinCount();
    while (taken < count && position_ < total) {
        // The position moves on before the null test, so a pin that could not be made is passed
        // over instead of being asked for forever.
        CBasePin* pin = filter_->GetPin(position_++);
        if (!pin) continue;
        pins[taken] = pin;
        // This reference belongs to the caller, who must release it.
        pin->AddRef();
        ++taken;
    }
    if (fetched) *fetched = taken;
    return taken == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Skip(ULONG count) noexcept
{
    const int total = filter_->GetPinCount();
    // Clamped at zero in case the count has dropped below position_; a negative value would become
    // huge in the unsigned comparison. With 3 pins at position 1, Skip(2) succeeds, while Skip(3)
    // moves to 3 and returns S_FALSE.
    const int left = total > position_ ? total - position_ : 0;
    if (count > static_cast<ULONG>(left)) {
        position_ = total;
        return S_FALSE;
    }
    position_ += static_cast<int>(count);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Reset() noexcept
{
    position_ = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Clone(IEnumPins** clone) noexcept
{
    if (!clone) return E_POINTER;
    *clone = nullptr;
    auto* copy = new (std::nothrow) CEnumPins(filter_, position_);
    if (!copy) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumPins*>(copy), reinterpret_cast<void**>(clone));
}

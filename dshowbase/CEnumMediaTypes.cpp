/*
 * Walks a pin's proposed types by index, asking the pin's GetMediaType afresh for each one. The
 * only state is position_, so clones move independently, and the end is found when the pin answers
 * anything but S_OK.
 */
#include "CEnumMediaTypes.h"

#include <cstring>
#include <new>

#include "CBasePin.h"
#include "MediaType.h"
#include "QueryTable.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, int position) noexcept
    : CUnknown(L"CEnumMediaTypes", nullptr), pin_(pin), pinRef_(pin, kAddRef), position_(position)
{
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IEnumMediaTypes, static_cast<IEnumMediaTypes*>(this)}};
    return AnswerQuery(faces, iid, out, [&] { return CUnknown::NonDelegatingQueryInterface(iid, out); });
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) noexcept
{
    if (!types) return E_POINTER;
    // Without fetched, a caller asking for several could not tell how many entries were filled.
    if (count != 1 && !fetched) return E_INVALIDARG;
    ULONG taken = 0;
    while (taken < count) {
        auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!type) break;
        std::memset(type, 0, sizeof *type);
        // The record is zeroed first because GetMediaType expects an empty one. On refusal it is
        // deleted here and position_ stays put. With two types left and a count of 3, two are
        // returned with S_FALSE.
        if (pin_->GetMediaType(position_, type) != S_OK) {
            DeleteMediaType(type);
            break;
        }
        ++position_;
        types[taken++] = type;
    }
    if (fetched) *fetched = taken;
    return taken == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Skip(ULONG count) noexcept
{
    while (count > 0) {
        AM_MEDIA_TYPE type = {};
        const HRESULT hr = pin_->GetMediaType(position_, &type);
        // Freed before the result is tested, so whatever the pin filled in is released on both
        // paths.
        FreeMediaType(type);
        if (hr != S_OK) return S_FALSE;
        ++position_;
        --count;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Reset() noexcept
{
    position_ = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Clone(IEnumMediaTypes** clone) noexcept
{
    if (!clone) return E_POINTER;
    *clone = nullptr;
    auto* copy = new (std::nothrow) CEnumMediaTypes(pin_, position_);
    if (!copy) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes*>(copy), reinterpret_cast<void**>(clone));
}

/*
 * Ties a pin's lifetime to its filter's pin array and derives its id from its place there.
 */
#include "CSourceStream.h"

#include <cstdio>

CSourceStream::CSourceStream(const wchar_t* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName) noexcept
    : CBaseOutputPin(objectName, filter, filter->StateLock(), result, pinName), sourceFilter_(filter)
{
    const HRESULT hr = filter->AddPin(this);
    if (result) *result = hr;
}

CSourceStream::~CSourceStream()
{
    // After a failed AddPin this finds nothing and changes nothing.
    sourceFilter_->RemovePin(this);
}

HRESULT STDMETHODCALLTYPE CSourceStream::QueryId(LPWSTR* id) noexcept
{
    if (!id) return E_POINTER;
    *id = nullptr;
    const int number = sourceFilter_->FindPinNumber(this);
    if (number < 0) return E_FAIL;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(12 * sizeof(WCHAR)));
    if (!*id) return E_OUTOFMEMORY;
    // Index 0 becomes "1"; 12 characters hold an int's ten digits and the terminator.
    swprintf(*id, 12, L"%d", number + 1);
    return S_OK;
}

#include "endpoints/SourceOutputPin.h"

#include <vfwmsgs.h>

#include <cstring>

#include "CAutoLock.h"

SourceOutputPin::SourceOutputPin(const wchar_t* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName) noexcept
    : CSourceStream(objectName, result, filter, pinName)
{
}

SourceOutputPin::~SourceOutputPin() = default;

HRESULT SourceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    CAutoLock guard(sourceFilter_->StateLock());
    return S_OK;
}

HRESULT SourceOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* /*type*/) noexcept
{
    CAutoLock guard(sourceFilter_->StateLock());
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT SourceOutputPin::SetMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    CAutoLock guard(sourceFilter_->StateLock());
    // The block is kept at exactly 18 bytes: a shorter one is zero-padded, a
    // longer one cut, so the recorded type refers only to memory of ours.
    const bool hasFormat = type->cbFormat != 0 && type->pbFormat != nullptr;
    std::memset(&connectionFormat_, 0, sizeof connectionFormat_);
    if (hasFormat) {
        const ULONG bytes = type->cbFormat < sizeof connectionFormat_ ? type->cbFormat : sizeof connectionFormat_;
        std::memcpy(&connectionFormat_, type->pbFormat, bytes);
        // No extension bytes are kept, so none may be announced.
        connectionFormat_.cbSize = 0;
    }
    connectionUnk_ = ComPtr<IUnknown>(type->pUnk, kAddRef);
    connectionType_ = *type;
    connectionType_.cbFormat = hasFormat ? sizeof connectionFormat_ : 0;
    connectionType_.pbFormat = hasFormat ? reinterpret_cast<BYTE*>(&connectionFormat_) : nullptr;
    return S_OK;
}

HRESULT SourceOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    if (!allocator || !request) return E_POINTER;
    CAutoLock guard(sourceFilter_->StateLock());
    request->cBuffers = 1;
    request->cbBuffer = kBufferBytes;
    ALLOCATOR_PROPERTIES granted = {};
    const HRESULT hr = allocator->SetProperties(request, &granted);
    if (FAILED(hr)) return hr;
    return granted.cbBuffer < kBufferBytes ? E_FAIL : S_OK;
}

// Never reached: the filter is pushed by DeliverBlock and its thread never starts.
HRESULT SourceOutputPin::FillBuffer(IMediaSample* /*sample*/) noexcept
{
    return S_FALSE;
}

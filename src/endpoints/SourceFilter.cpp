#include "endpoints/SourceFilter.h"

#include <climits>
#include <new>

#include "CAutoLock.h"
#include "containment/guard/PluginGuard.h"

SourceFilter::SourceFilter(IUnknown* outer) noexcept : CSource(nullptr, outer, GUID_NULL, nullptr) {}

SourceFilter::~SourceFilter()
{
    // The plug-in may still hold the sample; it then ends with the last release.
    sample_.Reset();
}

SourceFilter* SourceFilter::Create(IUnknown* outer, HRESULT* result) noexcept
{
    HRESULT local = S_OK;
    HRESULT* status = result ? result : &local;
    auto* filter = new (std::nothrow) SourceFilter(outer);
    if (!filter) {
        *status = E_OUTOFMEMORY;
        return nullptr;
    }
    CAutoLock guard(filter->StateLock());
    *status = S_OK;
    filter->outputPin_ = new (std::nothrow) SourceOutputPin(nullptr, status, filter, L"Output");
    if (!filter->outputPin_) {
        *status = E_OUTOFMEMORY;
    } else if (FAILED(*status)) {
        // Not in the pin array, so nothing else would destroy it.
        delete filter->outputPin_;
        filter->outputPin_ = nullptr;
        *status = E_OUTOFMEMORY;
    } else {
        auto* made = new (std::nothrow) HostBufferSample(L"", nullptr, nullptr, 0);
        if (made) {
            filter->sample_ = ComPtr<HostBufferSample>(made, kAddRef);
        } else {
            *status = E_OUTOFMEMORY;
        }
    }
    return filter;
}

void SourceFilter::SetReceiver(IMemInputPin* pin) noexcept
{
    receiver_ = pin;
}

HRESULT SourceFilter::DeliverBlock(float* values, int32_t frames) noexcept
{
    if (!receiver_ || !sample_ || !outputPin_) return S_OK;
    const int64_t bytes = static_cast<int64_t>(frames) * outputPin_->ConnectionFormat().nChannels * 4;
    if (frames < 0 || bytes > LONG_MAX) return E_INVALIDARG;
    if (!values && bytes != 0) return E_POINTER;

    const LONG length = static_cast<LONG>(bytes);
    sample_->SetPointer(reinterpret_cast<BYTE*>(values), length);
    // The link's type on every block, as a receiver may have changed or
    // dropped the one of the last block; an unchanged one keeps its copy.
    sample_->SetMediaType(const_cast<AM_MEDIA_TYPE*>(&outputPin_->ConnectionType()));
    sample_->SetActualDataLength(length);
    if (guard_ != nullptr) {
        guard_->WatchedMethod("Receive", receiver_, &IMemInputPin::Receive, sample_.Get());
    } else {
        receiver_->Receive(sample_.Get());
    }
    sample_->SetPointer(nullptr, 0);
    return S_OK;
}

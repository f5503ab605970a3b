/*
 * Wraps an allocator and cuts the buffer size in SetProperties, passing the other allocator calls
 * through unchanged, so samples come from the inner allocator. The factory below hands out an
 * existing allocator in place of making one, which lets code that creates its allocator through
 * COM receive the limited one.
 */
#include "ShortAllocator.h"

ShortAllocator::ShortAllocator(ComPtr<IMemAllocator> inner, LONG limit) noexcept
    : CUnknown(L"ShortAllocator", nullptr), inner_(std::move(inner)), limit_(limit)
{
}

HRESULT STDMETHODCALLTYPE ShortAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // The cast picks the allocator base out of the two, whose interface pointers differ.
    if (IsEqualIID(iid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE ShortAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                        ALLOCATOR_PROPERTIES* actual) noexcept
{
    // Counted before the null check, so rejected calls are included.
    ++setPropertiesCalls;
    if (!request) return E_POINTER;
    // Works on a copy, so the caller's request stays as it was and the cut shows only in actual.
    // With a limit of 4096, a request for 16384 reaches the inner allocator as 4096.
    ALLOCATOR_PROPERTIES clamped = *request;
    if (clamped.cbBuffer > limit_) clamped.cbBuffer = limit_;
    return inner_->SetProperties(&clamped, actual);
}

HRESULT STDMETHODCALLTYPE ShortAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) noexcept
{
    return inner_->GetProperties(props);
}

HRESULT STDMETHODCALLTYPE ShortAllocator::Commit() noexcept
{
    return inner_->Commit();
}

HRESULT STDMETHODCALLTYPE ShortAllocator::Decommit() noexcept
{
    return inner_->Decommit();
}

HRESULT STDMETHODCALLTYPE ShortAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                                    DWORD flags) noexcept
{
    return inner_->GetBuffer(sample, start, end, flags);
}

HRESULT STDMETHODCALLTYPE ShortAllocator::ReleaseBuffer(IMediaSample* sample) noexcept
{
    return inner_->ReleaseBuffer(sample);
}

HRESULT STDMETHODCALLTYPE SingleAllocatorFactory::QueryInterface(REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // No AddRef is needed for the pointer handed out, because the factory's counts are fixed.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE SingleAllocatorFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // An allocator that already exists cannot be given an outer object.
    if (outer) return CLASS_E_NOAGGREGATION;
    // Every call leads to the same allocator. The factory holds no reference to it, so the
    // allocator must outlive the factory.
    return allocator_->QueryInterface(iid, out);
}

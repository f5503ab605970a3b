// A memory allocator for one pin's samples that costs no kernel call per
// buffer: while a buffer is free, GetBuffer takes it under a lock that is
// never contended on a single streaming thread, and Release puts it back the
// same way. Only a GetBuffer that finds every buffer out waits, on a
// semaphore, until one comes back or the allocator is decommitted.
// Buffers and samples are made at Commit and given back once decommitted with
// every buffer home, so the per-buffer path allocates nothing.
// Behind each buffer's announced size lie guard bytes, so a writer that runs
// a little past its buffer writes there, not over the next one, and can be
// told of; the last guard ends the memory, so one that runs further faults.
#pragma once

#include <strmif.h>

#include "CCritSec.h"
#include "CUnknown.h"

class CMediaSample;

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    // At a count of 0, as every CUnknown. result gets E_OUTOFMEMORY when the
    // allocator cannot wait for buffers; such an allocator refuses Commit.
    CMemAllocator(const wchar_t* name, IUnknown* outer, HRESULT* result) noexcept;
    ~CMemAllocator() override;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    // Grants count, size and prefix as asked (at least one buffer) and the
    // alignment of every buffer's data, which must be a power of two.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) noexcept override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) noexcept override;
    HRESULT STDMETHODCALLTYPE Commit() noexcept override;
    // Wakes every waiting GetBuffer; the memory goes once every buffer is back.
    HRESULT STDMETHODCALLTYPE Decommit() noexcept override;
    // AM_GBF_NOWAIT answers VFW_E_TIMEOUT instead of waiting. The times are
    // not stamped on the sample, as the standard allocator does not either.
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                        DWORD flags) noexcept override;
    // Called by our own samples at a count of 0; any other sample, or one
    // not out, is refused with E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) noexcept override;

    // Guard bytes behind every buffer.
    static constexpr LONG kGuardBytes = 64;
    // How far past its buffer's end a sample of this allocator that is out
    // was written (the last guard byte changed, counted from the end), 0 when
    // not at all or when the sample is not one of ours; the guard is armed
    // again. A compare of the guard when nothing changed.
    LONG BytesPastEnd(IMediaSample* sample) noexcept;

private:
    // Under lock_. Makes the memory and the samples for the granted properties.
    HRESULT MakeBuffers() noexcept;
    // Under lock_, with no buffer out.
    void FreeBuffers() noexcept;
    CMediaSample* Find(IMediaSample* sample) const noexcept;

    CCritSec lock_;
    HANDLE returned_ = nullptr; // semaphore: one count per waiter a returned buffer wakes
    ALLOCATOR_PROPERTIES props_ = {};
    bool propertiesSet_ = false;
    bool committed_ = false;
    void* memory_ = nullptr;
    CMediaSample** samples_ = nullptr; // props_.cBuffers of them, owned
    CMediaSample* free_ = nullptr;     // the free list, threaded through the samples
    LONG outstanding_ = 0;
    LONG waiting_ = 0;
};

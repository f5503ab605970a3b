// A test allocator that grants at most a fixed buffer size, whatever is asked;
// everything else goes to a real memory allocator inside it.
#pragma once

#include <strmif.h>

#include "CUnknown.h"
#include "ComPtr.h"

class ShortAllocator : public CUnknown, public IMemAllocator {
public:
    ShortAllocator(ComPtr<IMemAllocator> inner, LONG limit) noexcept;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) noexcept override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) noexcept override;
    HRESULT STDMETHODCALLTYPE Commit() noexcept override;
    HRESULT STDMETHODCALLTYPE Decommit() noexcept override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                        DWORD flags) noexcept override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) noexcept override;

    int setPropertiesCalls = 0;

private:
    ComPtr<IMemAllocator> inner_;
    LONG limit_;
};

// A class object for CLSID_MemoryAllocator that hands out one allocator, so a
// test can stand in for the platform's allocator in this process.
class SingleAllocatorFactory : public IClassFactory {
public:
    explicit SingleAllocatorFactory(IMemAllocator* allocator) noexcept : allocator_(allocator) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; } // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) noexcept override { return S_OK; }

private:
    IMemAllocator* allocator_;
};

// Counts COM task-memory allocations made on the benchmark thread while
// counting is on: a malloc spy that changes nothing. Registered once and kept
// for the life of the process, since ole32 may call it until every block
// allocated under it is freed.
#pragma once

#include <objidl.h>

class TaskAllocationCounter final : public IMallocSpy {
public:
    // Null when ole32 refuses the spy.
    static TaskAllocationCounter* Instance() noexcept;

    void Start() noexcept;
    // Allocations (and reallocations) since Start.
    long Stop() noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T bytes) noexcept override;
    void* STDMETHODCALLTYPE PostAlloc(void* actual) noexcept override { return actual; }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) noexcept override { return request; }
    void STDMETHODCALLTYPE PostFree(BOOL) noexcept override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T bytes, void** newRequest, BOOL) noexcept override;
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) noexcept override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) noexcept override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) noexcept override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) noexcept override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) noexcept override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() noexcept override {}
    void STDMETHODCALLTYPE PostHeapMinimize() noexcept override {}

private:
    TaskAllocationCounter() = default;
    void Count() noexcept;

    volatile bool counting_ = false;
    DWORD thread_ = 0;
    volatile LONG count_ = 0;
};

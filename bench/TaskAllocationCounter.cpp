/*
 * Registers one COM malloc spy for the process and counts the allocations and reallocations seen
 * between Start and Stop on the thread that called Start. Sizes and pointers pass through
 * unchanged.
 */
#include "TaskAllocationCounter.h"

#include <new>

TaskAllocationCounter* TaskAllocationCounter::Instance() noexcept
{
    // Never destroyed: ole32 keeps the spy until the process ends.
    static TaskAllocationCounter* const counter = [] {
        auto* c = new (std::nothrow) TaskAllocationCounter();
        // A refusal is final: the static keeps null for later calls too.
        if (c != nullptr && CoRegisterMallocSpy(c) != S_OK) {
            delete c;
            c = nullptr;
        }
        return c;
    }();
    return counter;
}

void TaskAllocationCounter::Start() noexcept
{
    thread_ = GetCurrentThreadId();
    InterlockedExchange(&count_, 0);
    // Switched on last, once the thread and the zeroed count are in place.
    counting_ = true;
}

long TaskAllocationCounter::Stop() noexcept
{
    counting_ = false;
    return count_;
}

void TaskAllocationCounter::Count() noexcept
{
    // The spy sees every thread's allocations; the thread test drops the others.
    if (counting_ && GetCurrentThreadId() == thread_) InterlockedIncrement(&count_);
}

HRESULT STDMETHODCALLTYPE TaskAllocationCounter::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // No AddRef is needed, as the reference counts are constants and the registered object is
    // never freed.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
        *out = static_cast<IMallocSpy*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

SIZE_T STDMETHODCALLTYPE TaskAllocationCounter::PreAlloc(SIZE_T bytes) noexcept
{
    Count();
    return bytes;
}

SIZE_T STDMETHODCALLTYPE TaskAllocationCounter::PreRealloc(void* request, SIZE_T bytes, void** newRequest,
                                                           BOOL) noexcept
{
    *newRequest = request;
    Count();
    return bytes;
}

/*
 * Keeps two sets of block addresses, live and freed, in step with the calls COM makes around
 * task-memory allocations, frees and reallocations. A reallocation spans two calls: PreRealloc
 * notes the old address, and PostRealloc updates both sets once the new one is known. One mutex
 * guards the sets and that note.
 */
#include "TaskMemoryWatch.h"

#include <gtest/gtest.h>

TaskMemoryWatch& TaskMemoryWatch::Instance()
{
    // Deliberately never destroyed: ole32 keeps calling it until process end.
    static TaskMemoryWatch* const watch = [] {
        auto* w = new TaskMemoryWatch();
        EXPECT_EQ(CoRegisterMallocSpy(w), S_OK) << "task memory cannot be watched";
        return w;
    }();
    return *watch;
}

bool TaskMemoryWatch::Freed(const void* block) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return freed_.count(block) != 0 && live_.count(block) == 0;
}

bool TaskMemoryWatch::Live(const void* block) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return live_.count(block) != 0;
}

HRESULT STDMETHODCALLTYPE TaskMemoryWatch::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
        *out = static_cast<IMallocSpy*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

void* STDMETHODCALLTYPE TaskMemoryWatch::PostAlloc(void* actual)
{
    if (actual != nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        live_.insert(actual);
        // The heap may hand out a freed address again, so the new block there must stop counting
        // as freed.
        freed_.erase(actual);
    }
    return actual;
}

void* STDMETHODCALLTYPE TaskMemoryWatch::PreFree(void* request, BOOL spyed)
{
    if (spyed && request != nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        // A block allocated before the watch began is not in live_, so freeing it records nothing.
        if (live_.erase(request) != 0) freed_.insert(request);
    }
    return request;
}

SIZE_T STDMETHODCALLTYPE TaskMemoryWatch::PreRealloc(void* request, SIZE_T bytes, void** newRequest, BOOL spyed)
{
    *newRequest = request;
    std::lock_guard<std::mutex> guard(lock_);
    reallocating_ = spyed ? request : nullptr;
    return bytes;
}

void* STDMETHODCALLTYPE TaskMemoryWatch::PostRealloc(void* actual, BOOL)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A block moved from 0x1000 to 0x2000 leaves the first address freed and the second live; one
    // resized in place just stays live.
    if (reallocating_ != nullptr && reallocating_ != actual && live_.erase(reallocating_) != 0) {
        freed_.insert(reallocating_);
    }
    if (actual != nullptr) {
        live_.insert(actual);
        freed_.erase(actual);
    }
    reallocating_ = nullptr;
    return actual;
}

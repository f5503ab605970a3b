// Sees every COM task-memory block allocated and freed in this process, so a
// test can tell whether the adapter gave back what a plug-in handed it. A
// malloc spy that changes nothing; registered at first use and kept for the
// life of the process, since ole32 may hold it until every watched block is gone.
#pragma once

#include <objidl.h>

#include <mutex>
#include <set>

class TaskMemoryWatch final : public IMallocSpy {
public:
    static TaskMemoryWatch& Instance();

    // Whether block was allocated while watching and has been freed since.
    bool Freed(const void* block) const;
    // Whether block was allocated while watching and is still live.
    bool Live(const void* block) const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // Never ends: the process keeps it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T bytes) override { return bytes; }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override;
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL spyed) override;
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T bytes, void** newRequest, BOOL spyed) override;
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL spyed) override;
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    TaskMemoryWatch() = default;

    mutable std::mutex lock_;
    std::set<const void*> live_;
    std::set<const void*> freed_;
    void* reallocating_ = nullptr;
};

#include "CMemAllocator.h"

#include <vfwmsgs.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "CAutoLock.h"
#include "CMediaSample.h"
#include "QueryTable.h"

namespace {

// Far beyond any audio buffer; keeps every size computation in 32 bits.
constexpr int64_t kMaxTotalBytes = 256 * 1024 * 1024;

int64_t RoundUp(int64_t value, int64_t align)
{
    return (value + align - 1) / align * align;
}

// Bytes of one buffer's slot: the prefix and the data with its guard, each
// rounded up to the alignment, so every buffer's data starts aligned behind
// its own prefix.
int64_t SlotBytes(const ALLOCATOR_PROPERTIES& props)
{
    return RoundUp(props.cbPrefix, props.cbAlign) + RoundUp(int64_t{props.cbBuffer} + CMemAllocator::kGuardBytes, props.cbAlign);
}

constexpr int64_t kPageBytes = 4096;

// Words no writer's data is likely to hold, byte for byte.
struct GuardPattern {
    BYTE bytes[CMemAllocator::kGuardBytes];
    GuardPattern() noexcept
    {
        constexpr BYTE kWord[4] = {0xAD, 0xDE, 0xC0, 0x7F};
        for (LONG i = 0; i < CMemAllocator::kGuardBytes; ++i) bytes[i] = kWord[i % 4];
    }
};
const GuardPattern kGuard;

void ArmGuard(BYTE* end) { std::memcpy(end, kGuard.bytes, CMemAllocator::kGuardBytes); }

} // namespace

CMemAllocator::CMemAllocator(const wchar_t* name, IUnknown* outer, HRESULT* result) noexcept : CUnknown(name, outer)
{
    returned_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!returned_ && result) *result = E_OUTOFMEMORY;
}

CMemAllocator::~CMemAllocator()
{
    // Every sample out holds a reference on us, so all are home by now.
    FreeBuffers();
    if (returned_) CloseHandle(returned_);
}

HRESULT STDMETHODCALLTYPE CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IMemAllocator, static_cast<IMemAllocator*>(this)}};
    return AnswerQuery(faces, iid, out, [&] { return CUnknown::NonDelegatingQueryInterface(iid, out); });
}

HRESULT STDMETHODCALLTYPE CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                       ALLOCATOR_PROPERTIES* actual) noexcept
{
    if (!request || !actual) return E_POINTER;
    const ALLOCATOR_PROPERTIES asked = *request;
    if (asked.cbAlign <= 0 || (asked.cbAlign & (asked.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (asked.cBuffers < 0 || asked.cbBuffer < 0 || asked.cbPrefix < 0) return E_INVALIDARG;

    ALLOCATOR_PROPERTIES granted = asked;
    // No buffer at all would leave every GetBuffer waiting for ever.
    if (granted.cBuffers == 0) granted.cBuffers = 1;
    if (asked.cbAlign > kMaxTotalBytes || SlotBytes(granted) * granted.cBuffers > kMaxTotalBytes) {
        return E_OUTOFMEMORY;
    }

    CAutoLock guard(&lock_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
    // Memory kept from a decommit that waited for its buffers is for the old sizes.
    FreeBuffers();
    props_ = granted;
    propertiesSet_ = true;
    *actual = granted;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) noexcept
{
    if (!props) return E_POINTER;
    CAutoLock guard(&lock_);
    *props = props_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::Commit() noexcept
{
    CAutoLock guard(&lock_);
    if (committed_) return S_OK;
    if (!propertiesSet_) return VFW_E_SIZENOTSET;
    if (!returned_) return E_OUTOFMEMORY;
    // A decommit still waiting for its buffers left the memory in place.
    if (!memory_) {
        const HRESULT hr = MakeBuffers();
        if (FAILED(hr)) return hr;
    }
    committed_ = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::Decommit() noexcept
{
    CAutoLock guard(&lock_);
    if (!committed_) return S_OK;
    committed_ = false;
    if (waiting_ > 0) {
        ReleaseSemaphore(returned_, waiting_, nullptr);
        waiting_ = 0;
    }
    if (outstanding_ == 0) FreeBuffers();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME* /*start*/,
                                                   REFERENCE_TIME* /*end*/, DWORD flags) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    CMediaSample* sample = nullptr;
    lock_.Lock();
    for (;;) {
        if (!committed_) {
            lock_.Unlock();
            return VFW_E_NOT_COMMITTED;
        }
        if (free_) break;
        if (flags & AM_GBF_NOWAIT) {
            lock_.Unlock();
            return VFW_E_TIMEOUT;
        }
        // Every buffer is out: wait for one to come back (or for Decommit),
        // then look again, since another caller may have been quicker.
        ++waiting_;
        lock_.Unlock();
        WaitForSingleObject(returned_, INFINITE);
        lock_.Lock();
    }
    sample = free_;
    free_ = sample->nextFree_;
    sample->nextFree_ = nullptr;
    sample->out_ = true;
    ++outstanding_;
    lock_.Unlock();

    // The allocator stays alive while any of its buffers is out.
    AddRef();
    sample->refCount_ = 1;
    *out = sample;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::ReleaseBuffer(IMediaSample* released) noexcept
{
    if (!released) return E_POINTER;
    {
        CAutoLock guard(&lock_);
        CMediaSample* sample = Find(released);
        if (!sample || !sample->out_) return E_INVALIDARG;
        sample->out_ = false;
        sample->nextFree_ = free_;
        free_ = sample;
        --outstanding_;
        if (waiting_ > 0) {
            --waiting_;
            ReleaseSemaphore(returned_, 1, nullptr);
        }
        if (!committed_ && outstanding_ == 0) FreeBuffers();
    }
    // The reference GetBuffer took; it may be the last.
    Release();
    return S_OK;
}

LONG CMemAllocator::BytesPastEnd(IMediaSample* sample) noexcept
{
    CAutoLock guard(&lock_);
    CMediaSample* ours = Find(sample);
    // Only while out is the memory sure to be there.
    if (!ours || !ours->out_) return 0;
    BYTE* const end = ours->buffer_ + props_.cbBuffer;
    if (std::memcmp(end, kGuard.bytes, kGuardBytes) == 0) return 0;
    LONG past = kGuardBytes;
    while (past > 0 && end[past - 1] == kGuard.bytes[past - 1]) --past;
    ArmGuard(end);
    return past;
}

CMediaSample* CMemAllocator::Find(IMediaSample* sample) const noexcept
{
    if (!samples_) return nullptr;
    for (LONG i = 0; i < props_.cBuffers; ++i) {
        if (static_cast<IMediaSample*>(samples_[i]) == sample) return samples_[i];
    }
    return nullptr;
}

HRESULT CMemAllocator::MakeBuffers() noexcept
{
    const int64_t slot = SlotBytes(props_);
    const int64_t prefix = RoundUp(props_.cbPrefix, props_.cbAlign);
    // Pages are aligned to 4096 bytes and reserved in 64 KiB steps; a larger
    // alignment is found inside a block that much bigger.
    const int64_t extra = props_.cbAlign > 65536 ? props_.cbAlign : 0;
    const int64_t slots = slot * props_.cBuffers;
    const SIZE_T bytes = static_cast<SIZE_T>(slots + extra);
    memory_ = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    samples_ = new (std::nothrow) CMediaSample*[static_cast<size_t>(props_.cBuffers)]();
    if (!memory_ || !samples_) {
        FreeBuffers();
        return E_OUTOFMEMORY;
    }
    // The slots end where the committed pages do, as near as the alignment
    // lets them: a write past the last guard meets no memory.
    const auto start = reinterpret_cast<uintptr_t>(memory_);
    const int64_t committed = RoundUp(static_cast<int64_t>(bytes), kPageBytes);
    int64_t base = RoundUp(static_cast<int64_t>(start), props_.cbAlign);
    base += (static_cast<int64_t>(start) + committed - (base + slots)) / props_.cbAlign * props_.cbAlign;
    for (LONG i = 0; i < props_.cBuffers; ++i) {
        auto* data = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(base + slot * i + prefix));
        ArmGuard(data + props_.cbBuffer);
        samples_[i] = new (std::nothrow) CMediaSample(L"CMemAllocator sample", this, nullptr, data, props_.cbBuffer);
        if (!samples_[i]) {
            FreeBuffers();
            return E_OUTOFMEMORY;
        }
    }
    // Handed out from the first buffer on.
    for (LONG i = props_.cBuffers; i-- > 0;) {
        samples_[i]->nextFree_ = free_;
        free_ = samples_[i];
    }
    return S_OK;
}

void CMemAllocator::FreeBuffers() noexcept
{
    if (samples_) {
        for (LONG i = 0; i < props_.cBuffers; ++i) delete samples_[i];
        delete[] samples_;
        samples_ = nullptr;
    }
    free_ = nullptr;
    if (memory_) VirtualFree(memory_, 0, MEM_RELEASE);
    memory_ = nullptr;
}

// A media sample over memory it does not own. A sample of an allocator goes
// back to it when its count falls to 0; a sample of no allocator ends itself.
// It owns the media type it carries.
#pragma once

#include <strmif.h>

class CMemAllocator;

class CMediaSample : public IMediaSample2 {
public:
    // name and result are not used; the sample starts at a count of 0.
    // allocator, when given, must outlive the sample (not counted: an
    // allocator holds its samples, and itself while one is out).
    CMediaSample(const wchar_t* name, IMemAllocator* allocator, HRESULT* result, BYTE* buffer, LONG length) noexcept;
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    // Attaches a block (buffer size and actual length both length); (null, 0) detaches.
    HRESULT SetPointer(BYTE* buffer, LONG length) noexcept;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    // IMediaSample
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) noexcept override;
    LONG STDMETHODCALLTYPE GetSize() noexcept override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) noexcept override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) noexcept override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() noexcept override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) noexcept override;
    HRESULT STDMETHODCALLTYPE IsPreroll() noexcept override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) noexcept override;
    LONG STDMETHODCALLTYPE GetActualDataLength() noexcept override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) noexcept override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) noexcept override;
    // A type equal to the one held keeps the held copy.
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() noexcept override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) noexcept override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) noexcept override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) noexcept override;
    // IMediaSample2
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) noexcept override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) noexcept override;

    virtual ~CMediaSample();

    // Media times valid: the sample's own bit, never exchanged through the properties.
    static constexpr DWORD kMediaTimeValid = 0x20;
    static constexpr DWORD kValidFlags = 0x1FF;

private:
    friend class CMemAllocator;

    void SetFlag(DWORD bit, BOOL on) noexcept;
    // What a sample handed out again starts with: no flags, times or type,
    // the whole buffer as its length.
    void ResetForReuse() noexcept;

    DWORD flags_ = 0;
    DWORD typeSpecificFlags_ = 0;
    BYTE* buffer_; // not owned; kept alive by whoever attached it
    LONG actualLength_;
    LONG bufferSize_;
    REFERENCE_TIME timeStart_ = 0;
    REFERENCE_TIME timeEnd_ = 0;
    LONGLONG mediaTimeStart_ = 0;
    LONG mediaTimeEndDelta_ = 0;
    AM_MEDIA_TYPE* heldType_ = nullptr;
    DWORD streamId_ = 0; // AM_STREAM_MEDIA
    volatile LONG refCount_ = 0;

    IMemAllocator* allocator_; // see the constructor
    // The allocator's bookkeeping: the next free sample, and whether this one is out.
    CMediaSample* nextFree_ = nullptr;
    bool out_ = false;
};

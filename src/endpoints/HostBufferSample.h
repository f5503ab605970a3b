// A media sample that wraps a block of the caller's memory for one delivery,
// without copying it and without an allocator. It never owns the block; it
// owns the media type it carries. It ends itself at a count of 0.
#pragma once

#include <strmif.h>

class HostBufferSample : public IMediaSample2 {
public:
    // name and result are not used; the sample starts at a count of 0.
    HostBufferSample(const wchar_t* name, HRESULT* result, BYTE* buffer, LONG length) noexcept;
    HostBufferSample(const HostBufferSample&) = delete;
    HostBufferSample& operator=(const HostBufferSample&) = delete;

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
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() noexcept override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) noexcept override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) noexcept override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) noexcept override;
    // IMediaSample2
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) noexcept override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) noexcept override;

    virtual ~HostBufferSample();

    // Media times valid: the sample's own bit, never exchanged through the properties.
    static constexpr DWORD kMediaTimeValid = 0x20;
    static constexpr DWORD kValidFlags = 0x1FF;

private:
    void SetFlag(DWORD bit, BOOL on) noexcept;

    DWORD flags = 0;
    DWORD typeSpecificFlags = 0;
    BYTE* buffer; // the caller's block; kept alive by whoever attached it
    LONG actualLength;
    LONG bufferSize;
    REFERENCE_TIME timeStart = 0;
    REFERENCE_TIME timeEnd = 0;
    LONGLONG mediaTimeStart = 0;
    LONG mediaTimeEndDelta = 0;
    AM_MEDIA_TYPE* heldType = nullptr;
    DWORD streamId = 0; // AM_STREAM_MEDIA
    volatile LONG refCount = 0;
};

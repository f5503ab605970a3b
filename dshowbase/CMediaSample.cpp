/*
 * Keeps the state that travels with one block of media data: its length, flags, stream times,
 * media times, stream id and an optional type change. The single setters and the bulk record calls
 * share the same fields, and bits in flags_ decide whether the times and the held type count, so a
 * stored value whose bit is clear may be stale. The block stays owned elsewhere, while the type is
 * a private copy. When the last reference goes, Release either wipes the sample and returns it to
 * its allocator or deletes it. The methods take no lock of their own.
 */
#include "CMediaSample.h"

#include <vfwmsgs.h>

#include <cstddef>
#include <cstring>

#include "LiveObjects.h"
#include "MediaType.h"
#include "QueryTable.h"

namespace {

// Offsets of the published record; a field counts as supplied when it lies
// wholly within the effective length.
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags) == 4, "record layout");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) == 8, "record layout");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, lActual) == 12, "record layout");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16, "record layout");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStop) == 24, "record layout");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) == 32, "record layout");
// The offsets from here to the total of 48 hold only with 4-byte pointers, so a 64-bit build stops
// at these checks.
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) == 36, "record layout");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) == 40, "record layout");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) == 44, "record layout");
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 48, "record layout");

constexpr DWORD kRecordSize = sizeof(AM_SAMPLE2_PROPERTIES);

// The published sample flags are an int enumeration; the sample keeps them in a DWORD.
constexpr DWORD kTimeValid = AM_SAMPLE_TIMEVALID;
constexpr DWORD kStopValid = AM_SAMPLE_STOPVALID;
constexpr DWORD kTypeChanged = AM_SAMPLE_TYPECHANGED;

constexpr bool Supplied(DWORD length, size_t offset, size_t size)
{
    // For lActual at offset 12 with 4 bytes, a length of 16 supplies the field and 15 does not.
    return offset + size <= length;
}

#define SUPPLIED(length, field)                                                                                        \
    Supplied(length, offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(AM_SAMPLE2_PROPERTIES::field))

} // namespace

// A negative length counts as 0, so the actual length starts out within the buffer size.
CMediaSample::CMediaSample(const wchar_t* /*name*/, IMemAllocator* allocator, HRESULT* /*result*/, BYTE* block,
                           LONG length) noexcept
    : buffer_(block), actualLength_(length < 0 ? 0 : length), bufferSize_(length < 0 ? 0 : length), allocator_(allocator)
{
    LiveObjects::Made();
}

CMediaSample::~CMediaSample()
{
    DeleteMediaType(heldType_);
    LiveObjects::Ended();
}

void CMediaSample::ResetForReuse() noexcept
{
    DeleteMediaType(heldType_);
    heldType_ = nullptr;
    flags_ = 0;
    typeSpecificFlags_ = 0;
    streamId_ = 0;
    timeStart_ = timeEnd_ = 0;
    mediaTimeStart_ = 0;
    mediaTimeEndDelta_ = 0;
    // The block and its size stay attached, since an allocator's sample keeps the same slot from
    // one use to the next.
    actualLength_ = bufferSize_;
}

HRESULT CMediaSample::SetPointer(BYTE* block, LONG length) noexcept
{
    // Flags, times and type are left alone; only ResetForReuse clears those.
    if (length < 0) length = 0;
    buffer_ = block;
    bufferSize_ = length;
    actualLength_ = length;
    return S_OK;
}

void CMediaSample::SetFlag(DWORD bit, BOOL on) noexcept
{
    flags_ = on ? (flags_ | bit) : (flags_ & ~bit);
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID iid, void** out) noexcept
{
    // IMediaSample2 derives from IMediaSample and that from IUnknown, so one pointer serves all
    // three ids.
    IUnknown* const face = static_cast<IMediaSample2*>(this);
    const QueryEntry faces[] = {{&IID_IMediaSample, face}, {&IID_IMediaSample2, face}, {&IID_IUnknown, face}};
    return AnswerQuery(faces, iid, out);
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() noexcept
{
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE CMediaSample::Release() noexcept
{
    // Only the result of the decrement is used: once the count has dropped, another thread may
    // release the object, so refCount_ must not be read again. A sample from GetBuffer starts at
    // 1, so a single Release sends it home.
    const LONG count = InterlockedDecrement(&refCount_);
    if (count != 0) return static_cast<ULONG>(count);
    if (allocator_) {
        // Back to the free list: the allocator may end this sample (and
        // itself) inside the call, so nothing of this object is touched after.
        ResetForReuse();
        allocator_->ReleaseBuffer(this);
    } else {
        delete this;
    }
    return 0;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** out) noexcept
{
    if (!out) return E_POINTER;
    *out = buffer_;
    return S_OK;
}

LONG STDMETHODCALLTYPE CMediaSample::GetSize() noexcept
{
    return bufferSize_;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) noexcept
{
    if (!start || !end) return E_POINTER;
    // The stop bit is tested first. With only a start of 500 set, the answer is 500 to 501 and
    // VFW_S_NO_STOP_TIME, so a caller gets a non-empty span. With neither bit set the outputs are
    // not written.
    if (flags_ & AM_SAMPLE_STOPVALID) {
        *start = timeStart_;
        *end = timeEnd_;
        return S_OK;
    }
    if (flags_ & AM_SAMPLE_TIMEVALID) {
        *start = timeStart_;
        *end = timeStart_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    return VFW_E_SAMPLE_TIME_NOT_SET;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) noexcept
{
    if (!start) {
        // Only the bits are cleared; the old times stay in their fields and still show in
        // GetProperties, where the flags tell that they do not count.
        flags_ &= ~(kTimeValid | kStopValid);
    } else if (!end) {
        timeStart_ = *start;
        flags_ = (flags_ | kTimeValid) & ~kStopValid;
    } else {
        timeStart_ = *start;
        timeEnd_ = *end;
        flags_ |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() noexcept
{
    return (flags_ & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL value) noexcept
{
    SetFlag(AM_SAMPLE_SPLICEPOINT, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() noexcept
{
    return (flags_ & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL value) noexcept
{
    SetFlag(AM_SAMPLE_PREROLL, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() noexcept
{
    return (flags_ & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL value) noexcept
{
    SetFlag(AM_SAMPLE_DATADISCONTINUITY, value);
    return S_OK;
}

LONG STDMETHODCALLTYPE CMediaSample::GetActualDataLength() noexcept
{
    return actualLength_;
}

// A negative length is refused too: a reader takes it as a huge unsigned count.
HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(LONG length) noexcept
{
    if (length > bufferSize_ || length < 0) return VFW_E_BUFFER_OVERFLOW;
    actualLength_ = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) noexcept
{
    if (!type) return E_POINTER;
    *type = nullptr;
    // Both tests are needed: SetProperties can clear the flag and leave the old type held. The
    // caller gets a new copy to free, or null with S_FALSE when there is no change.
    if (!(flags_ & AM_SAMPLE_TYPECHANGED) || !heldType_) return S_FALSE;
    *type = CreateMediaType(heldType_);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) noexcept
{
    // The same type again, block after block, keeps the copy held: no task
    // memory is taken for a type that has not changed.
    if (type && heldType_ && MediaTypesEqual(*type, *heldType_)) {
        // The flag is set again because SetProperties may have cleared it while the copy stayed
        // held.
        flags_ |= AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    // The old copy goes before the new one is made, so running out of memory leaves the sample
    // with no type and the flag cleared.
    DeleteMediaType(heldType_);
    heldType_ = nullptr;
    if (!type) {
        flags_ &= ~kTypeChanged;
        return S_OK;
    }
    heldType_ = CreateMediaType(type);
    if (!heldType_) {
        flags_ &= ~kTypeChanged;
        return E_OUTOFMEMORY;
    }
    flags_ |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) noexcept
{
    if (!start || !end) return E_POINTER;
    if (!(flags_ & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = mediaTimeStart_;
    *end = mediaTimeStart_ + mediaTimeEndDelta_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) noexcept
{
    if (!start) {
        flags_ &= ~kMediaTimeValid;
        return S_OK;
    }
    if (!end) return E_POINTER;
    mediaTimeStart_ = *start;
    // The end is kept as a 32-bit distance from the start.
    mediaTimeEndDelta_ = static_cast<LONG>(static_cast<ULONGLONG>(*end - *start) & 0xFFFFFFFFu);
    flags_ |= kMediaTimeValid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetProperties(DWORD size, BYTE* out) noexcept
{
    if (size == 0) return S_OK;
    if (!out) return E_POINTER;
    // A short buffer gets the leading part of the record: a size of 16 receives the fields up to
    // lActual, with cbData set to 16.
    const DWORD length = size < kRecordSize ? size : kRecordSize;
    AM_SAMPLE2_PROPERTIES record = {};
    record.cbData = length;
    record.dwTypeSpecificFlags = typeSpecificFlags_;
    // The media time bit is private to the sample, and SetProperties refuses a record that carries
    // it.
    record.dwSampleFlags = flags_ & ~kMediaTimeValid;
    record.lActual = actualLength_;
    record.tStart = timeStart_;
    record.tStop = timeEnd_;
    record.dwStreamId = streamId_;
    // Our own copy, not a new one: the reader must not free it.
    record.pMediaType = (flags_ & AM_SAMPLE_TYPECHANGED) ? heldType_ : nullptr;
    record.pbBuffer = buffer_;
    record.cbBuffer = bufferSize_;
    std::memcpy(out, &record, length);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetProperties(DWORD size, const BYTE* in) noexcept
{
    // Too short to hold even cbData, so there is nothing to apply; this succeeds before the
    // pointer is looked at.
    if (size < sizeof(DWORD)) return S_OK;
    if (!in) return E_POINTER;
    DWORD declared;
    std::memcpy(&declared, in, sizeof declared);
    // The smaller of the two lengths rules: a size of 48 with a cbData of 16 applies only the
    // fields up to lActual.
    const DWORD length = size < declared ? size : declared;
    if (length > kRecordSize || declared > kRecordSize) return E_INVALIDARG;

    // Only the supplied bytes are read; every check comes before any change.
    AM_SAMPLE2_PROPERTIES record = {};
    std::memcpy(&record, in, length);

    const bool flagsSupplied = SUPPLIED(length, dwSampleFlags);
    if (flagsSupplied) {
        if ((record.dwSampleFlags & ~kValidFlags) || (record.dwSampleFlags & kMediaTimeValid)) return E_INVALIDARG;
        // Turning the time on needs both times in the record, that is at least 32 bytes; otherwise
        // the flag would make stale times valid. If the time was already valid, a shorter record
        // may keep the flag.
        if ((record.dwSampleFlags & AM_SAMPLE_TIMEVALID) && !(flags_ & AM_SAMPLE_TIMEVALID) &&
            !SUPPLIED(length, tStop)) {
            return E_INVALIDARG;
        }
    }
    // The record cannot move the block: it may repeat the current pointer or leave it null.
    // SetPointer is the way to attach another.
    if (SUPPLIED(length, pbBuffer) && record.pbBuffer && record.pbBuffer != buffer_) return E_INVALIDARG;
    if (SUPPLIED(length, cbBuffer)) {
        // A size of 0 means unchanged, but the next test then lets only a data length of 0
        // through.
        if (record.cbBuffer != 0 && record.cbBuffer != bufferSize_) return E_INVALIDARG;
        if (record.cbBuffer < record.lActual) return E_INVALIDARG;
    }
    // The length must fit the block whatever else is supplied, as SetActualDataLength demands.
    if (SUPPLIED(length, lActual) && (record.lActual < 0 || record.lActual > bufferSize_)) return E_INVALIDARG;

    // The copy is made before any field changes because it can fail, and a failed call must leave
    // the sample as it was.
    AM_MEDIA_TYPE* newType = nullptr;
    if (SUPPLIED(length, pMediaType) && (record.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        if (!record.pMediaType) return E_POINTER;
        newType = CreateMediaType(record.pMediaType);
        if (!newType) return E_OUTOFMEMORY;
    }

    if (SUPPLIED(length, dwStreamId)) streamId_ = record.dwStreamId;
    if (flagsSupplied) {
        // The sample's own media time bit survives, as the record has no say in it. The
        // type-specific flags lie before the sample flags, so they are supplied too.
        flags_ = record.dwSampleFlags | (flags_ & kMediaTimeValid);
        typeSpecificFlags_ = record.dwTypeSpecificFlags;
    } else if (SUPPLIED(length, dwTypeSpecificFlags)) {
        typeSpecificFlags_ = record.dwTypeSpecificFlags;
    }
    if (SUPPLIED(length, lActual)) actualLength_ = record.lActual;
    if (SUPPLIED(length, tStop)) timeEnd_ = record.tStop;
    if (SUPPLIED(length, tStart)) timeStart_ = record.tStart;
    if (newType) {
        // The record may point at heldType_ itself, as GetProperties hands it out, so the copy had
        // to be taken before this delete.
        DeleteMediaType(heldType_);
        heldType_ = newType;
    }
    return S_OK;
}

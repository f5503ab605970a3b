// A media sample that wraps a block of the caller's memory for one delivery,
// without copying it and without an allocator. It never owns the block; it
// owns the media type it carries, and keeps it while the type is unchanged.
// It ends itself at a count of 0: CMediaSample's own count, not CUnknown's, as
// a sample is never aggregated and an allocator's samples go back, not away.
#pragma once

#include "CMediaSample.h"

class HostBufferSample : public CMediaSample {
public:
    // name and result are not used; the sample starts at a count of 0.
    HostBufferSample(const wchar_t* name, HRESULT* result, BYTE* buffer, LONG length) noexcept;
};

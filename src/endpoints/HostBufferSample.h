// A media sample that wraps a block of memory for one delivery, without
// copying it and without an allocator. It owns the media type it carries,
// and keeps it while the type is unchanged; and the block it is handed to
// deliver, made with it: a plug-in that keeps the sample past its module's
// end keeps that block, so writes through it never reach memory the host or
// another module is given later, and the last Release gives it back.
// It ends itself at a count of 0: CMediaSample's own count, not CUnknown's, as
// a sample is never aggregated and an allocator's samples go back, not away.
#pragma once

#include <cstddef>

#include "CMediaSample.h"

class HostBufferSample : public CMediaSample {
public:
    // name and result are not used; the sample starts at a count of 0.
    HostBufferSample(const wchar_t* name, HRESULT* result, BYTE* buffer, LONG length) noexcept;
    ~HostBufferSample() override;

    // The sample's own block of values floats, made at the first ask (null
    // without memory); it lives as long as the sample.
    float* OwnBlock(size_t values) noexcept;

private:
    float* ownBlock_ = nullptr;
    size_t ownValues_ = 0;
};

/*
 * Passes the caller's buffer to the base and ties a separate, zero-filled float block to the
 * sample's lifetime.
 */
#include "endpoints/HostBufferSample.h"

#include <new>

HostBufferSample::HostBufferSample(const wchar_t* name, HRESULT* result, BYTE* buffer, LONG length) noexcept
    : CMediaSample(name, nullptr, result, buffer, length)
{
}

HostBufferSample::~HostBufferSample()
{
    delete[] ownBlock_;
}

float* HostBufferSample::OwnBlock(size_t values) noexcept
{
    if (ownBlock_ == nullptr) {
        ownBlock_ = new (std::nothrow) float[values]();
        ownValues_ = ownBlock_ != nullptr ? values : 0;
    }
    // The block never grows: after a first ask for 1024, 512 gets the same block and 2048 gets
    // null.
    return values <= ownValues_ ? ownBlock_ : nullptr;
}

/*
 * Passes the caller's block to CMediaSample with no allocator.
 */
#include "endpoints/HostBufferSample.h"

// Buffer may start null; DeliverBlock sets it per block.
HostBufferSample::HostBufferSample(const wchar_t* name, HRESULT* result, BYTE* buffer, LONG length) noexcept
    : CMediaSample(name, nullptr, result, buffer, length)
{
}

// Small helpers the COM conformance tests share.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>

#include "ComPtr.h"

// The object's count now, read without changing it.
inline ULONG RefCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// The type the stream graph offers: 32-bit float audio at 44100 Hz.
struct FloatLinkType {
    AM_MEDIA_TYPE type = {};
    WAVEFORMATEX format = {};

    explicit FloatLinkType(WORD channels)
    {
        format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        format.nChannels = channels;
        format.nSamplesPerSec = 44100;
        format.wBitsPerSample = 32;
        format.nBlockAlign = static_cast<WORD>(channels * 4);
        format.nAvgBytesPerSec = format.nBlockAlign * 44100u;
        type.majortype = MEDIATYPE_Audio;
        type.subtype = GUID_NULL;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = 4;
        type.formattype = FORMAT_WaveFormatEx;
        type.cbFormat = sizeof format;
        type.pbFormat = reinterpret_cast<BYTE*>(&format);
    }
    FloatLinkType(const FloatLinkType&) = delete;
    FloatLinkType& operator=(const FloatLinkType&) = delete;
    const AM_MEDIA_TYPE* get() const { return &type; }
};

// A new filter graph manager, or an empty pointer.
inline ComPtr<IGraphBuilder> MakeGraph()
{
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
        return {};
    }
    return ComPtr<IGraphBuilder>(graph, kAdoptRef);
}

inline ComPtr<IMemAllocator> MakeMemoryAllocator()
{
    IMemAllocator* allocator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&allocator)))) {
        return {};
    }
    return ComPtr<IMemAllocator>(allocator, kAdoptRef);
}

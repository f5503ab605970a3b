// 32-bit float audio at 44100 Hz, the only type the test instruments take.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

inline int ChannelsOf(const AM_MEDIA_TYPE& type)
{
    if (type.cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD) || type.pbFormat == nullptr) return 0;
    return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nChannels;
}

inline bool IsFloatType(const AM_MEDIA_TYPE* type, int channels)
{
    if (type == nullptr || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || type->pbFormat == nullptr ||
        type->cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD)) {
        return false;
    }
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    return format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32 &&
           format->nSamplesPerSec == 44100 && format->nChannels == channels;
}

// Fills type with the float type of that channel count; the format block is
// task memory, freed with the record.
inline HRESULT MakeFloatType(AM_MEDIA_TYPE* type, int channels)
{
    *type = AM_MEDIA_TYPE{};
    auto* format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (format == nullptr) return E_OUTOFMEMORY;
    *format = WAVEFORMATEX{};
    format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = 44100;
    format->wBitsPerSample = 32;
    format->nBlockAlign = static_cast<WORD>(channels * 4);
    format->nAvgBytesPerSec = format->nBlockAlign * 44100u;
    type->majortype = MEDIATYPE_Audio;
    type->subtype = GUID_NULL;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 4;
    type->formattype = FORMAT_WaveFormatEx;
    type->cbFormat = sizeof(WAVEFORMATEX);
    type->pbFormat = reinterpret_cast<BYTE*>(format);
    return S_OK;
}

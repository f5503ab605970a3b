/*
 * Recognises and builds the sample synth's audio type. ChannelsOf reads a record from its outer
 * tags inward to the format block and boils it down to a channel count, 0 meaning refused. Fill
 * goes the other way: with one or two channels and a float or null subtype, its result passes
 * ChannelsOf. No state is kept between calls.
 */
#include "SynthMediaType.h"

#include <windows.h>
#include <mmreg.h>
#include <uuids.h>

#include <cstring>

namespace synth_media_type {

WORD ChannelsOf(const AM_MEDIA_TYPE* type)
{
    if (type == nullptr || !IsEqualGUID(type->majortype, MEDIATYPE_Audio)) return 0;
    // Hosts name float audio either way: by its subtype, or by the format tag alone.
    if (!IsEqualGUID(type->subtype, GUID_NULL) && !IsEqualGUID(type->subtype, MEDIASUBTYPE_IEEE_FLOAT)) return 0;
    if (!IsEqualGUID(type->formattype, FORMAT_WaveFormatEx)) return 0;
    // Must come before the copy below, which reads a whole WAVEFORMATEX. A longer block passes and
    // its tail is ignored.
    if (type->pbFormat == nullptr || type->cbFormat < sizeof(WAVEFORMATEX)) return 0;
    WAVEFORMATEX format;
    std::memcpy(&format, type->pbFormat, sizeof format);
    if (format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || format.nSamplesPerSec != kSampleRate ||
        format.wBitsPerSample != 8 * kBytesPerValue) {
        return 0;
    }
    if (format.nChannels != 1 && format.nChannels != 2) return 0;
    // The layout of every sample follows from the block size.
    if (format.nBlockAlign != format.nChannels * kBytesPerValue) return 0;
    return format.nChannels;
}

HRESULT Fill(AM_MEDIA_TYPE* type, WORD channels, REFGUID subtype)
{
    if (type == nullptr) return E_POINTER;
    // Whatever pbFormat held is overwritten, not freed, so the record must own no block on entry.
    // If the allocation fails, the caller is left with zeros.
    std::memset(type, 0, sizeof *type);
    auto* format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (format == nullptr) return E_OUTOFMEMORY;
    format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format->nChannels = channels;
    format->nSamplesPerSec = kSampleRate;
    format->nBlockAlign = static_cast<WORD>(channels * kBytesPerValue);
    // Two channels give a block of 8 bytes and 352800 bytes a second.
    format->nAvgBytesPerSec = kSampleRate * format->nBlockAlign;
    format->wBitsPerSample = 8 * kBytesPerValue;
    format->cbSize = 0;
    type->majortype = MEDIATYPE_Audio;
    type->subtype = subtype;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = kBytesPerValue;
    type->formattype = FORMAT_WaveFormatEx;
    type->cbFormat = sizeof(WAVEFORMATEX);
    type->pbFormat = reinterpret_cast<BYTE*>(format);
    return S_OK;
}

}  // namespace synth_media_type

/*
 * Fills a media type record for float audio and keeps its format pointer aimed at the object's own
 * format block, also across copies.
 */
#include "AudioType.h"

#include <uuids.h>

AudioType::AudioType(WORD channels)
{
    format_.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format_.nChannels = channels;
    format_.nSamplesPerSec = 44100;
    format_.wBitsPerSample = 32;
    format_.nBlockAlign = static_cast<WORD>(channels * 4);
    format_.nAvgBytesPerSec = format_.nBlockAlign * 44100;
    format_.cbSize = 0;
    type_.majortype = MEDIATYPE_Audio;
    type_.subtype = GUID_NULL;
    type_.bFixedSizeSamples = TRUE;
    type_.lSampleSize = 4;
    type_.formattype = FORMAT_WaveFormatEx;
    type_.cbFormat = sizeof format_;
    type_.pbFormat = reinterpret_cast<BYTE*>(&format_);
}

AudioType::AudioType(const AudioType& other) : type_(other.type_), format_(other.format_)
{
    // The copied pointer still aims at the other object's block, which may be gone first.
    type_.pbFormat = reinterpret_cast<BYTE*>(&format_);
}

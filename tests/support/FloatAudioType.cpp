/*
 * Builds a media type whose format pointer leads into the same object, and tests or reads types
 * that come from elsewhere. Get and Type lend that record, valid only while the object lives,
 * whereas CopyTo makes one that outlasts it.
 */
#include "FloatAudioType.h"

#include <uuids.h>

#include "MediaType.h"

FloatAudioType::FloatAudioType(WORD channels, REFGUID subtype)
{
    format_.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format_.nChannels = channels;
    format_.nSamplesPerSec = 44100;
    format_.wBitsPerSample = 32;
    // One frame is a 4-byte sample per channel: stereo gives 8 bytes a frame and 352800 bytes a
    // second.
    format_.nBlockAlign = static_cast<WORD>(channels * 4);
    format_.nAvgBytesPerSec = format_.nBlockAlign * 44100u;
    format_.cbSize = 0;
    type_.majortype = MEDIATYPE_Audio;
    type_.subtype = subtype;
    type_.bFixedSizeSamples = TRUE;
    type_.lSampleSize = 4;
    type_.formattype = FORMAT_WaveFormatEx;
    type_.cbFormat = sizeof format_;
    type_.pbFormat = reinterpret_cast<BYTE*>(&format_);
}

FloatAudioType::FloatAudioType(const FloatAudioType& other) : type_(other.type_), format_(other.format_)
{
    // The member copy left pbFormat aimed at other's format block, which would dangle once other
    // is gone.
    type_.pbFormat = reinterpret_cast<BYTE*>(&format_);
}

HRESULT FloatAudioType::CopyTo(AM_MEDIA_TYPE* type) const { return CopyMediaType(type, &type_); }

bool FloatAudioType::Matches(const AM_MEDIA_TYPE* type, int channels)
{
    // The size test leaves out the trailing cbSize, so a 16-byte block passes as well as the full
    // 18. The pointer and size must be checked before the block is read.
    if (type == nullptr || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || type->pbFormat == nullptr ||
        type->cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD)) {
        return false;
    }
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    return format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32 &&
           format->nSamplesPerSec == 44100 && format->nChannels == channels;
}

int FloatAudioType::ChannelsOf(const AM_MEDIA_TYPE& type)
{
    if (type.cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD) || type.pbFormat == nullptr) return 0;
    return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nChannels;
}

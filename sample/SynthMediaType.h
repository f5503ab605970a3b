// The one kind of link both pins of the sample synth take: 32-bit IEEE float,
// 44100 Hz, one or two channels interleaved.
#pragma once

#include <strmif.h>

namespace synth_media_type {

constexpr DWORD kSampleRate = 44100;
constexpr WORD kBytesPerValue = 4;

// The channel count of an acceptable type (1 or 2), or 0 for any other type.
WORD ChannelsOf(const AM_MEDIA_TYPE* type);
// Fills an empty record (format block in task memory) with the float type
// of that channel count and subtype.
HRESULT Fill(AM_MEDIA_TYPE* type, WORD channels, REFGUID subtype);

}  // namespace synth_media_type

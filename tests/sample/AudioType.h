// A media type record with its own format block, as the adapter builds it:
// no task memory, so it is never freed as a media type.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>

class AudioType {
public:
    // 32-bit float, 44100 Hz, subtype GUID_NULL, an 18-byte format.
    explicit AudioType(WORD channels);
    AudioType(const AudioType& other);
    AudioType& operator=(const AudioType&) = delete;

    AM_MEDIA_TYPE* Get() { return &type_; }
    AM_MEDIA_TYPE& Type() { return type_; }
    WAVEFORMATEX& Format() { return format_; }

private:
    AM_MEDIA_TYPE type_ = {};
    WAVEFORMATEX format_ = {};
};

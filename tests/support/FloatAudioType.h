// 32-bit float audio at 44100 Hz, the type the adapter's graph links with and
// the only one the test instruments take: a record with its own format block.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>

class FloatAudioType {
public:
    // An 18-byte format; subtype GUID_NULL, as the adapter offers it, unless named.
    explicit FloatAudioType(WORD channels, REFGUID subtype = GUID_NULL);
    FloatAudioType(const FloatAudioType& other);
    FloatAudioType& operator=(const FloatAudioType&) = delete;

    // No task memory: never freed as a media type.
    AM_MEDIA_TYPE* Get() { return &type_; }
    const AM_MEDIA_TYPE* Get() const { return &type_; }
    AM_MEDIA_TYPE& Type() { return type_; }
    WAVEFORMATEX& Format() { return format_; }

    // A deep copy into an empty record, its format block in task memory, for
    // a type handed out and freed as a media type.
    HRESULT CopyTo(AM_MEDIA_TYPE* type) const;

    // Whether type is the float type of that channel count.
    static bool Matches(const AM_MEDIA_TYPE* type, int channels);
    // The channel count a type's format block names; 0 without one.
    static int ChannelsOf(const AM_MEDIA_TYPE& type);

private:
    AM_MEDIA_TYPE type_ = {};
    WAVEFORMATEX format_ = {};
};

// The peak level of each channel of a render, kept per bucket of frames, so
// a long render can be drawn without holding its audio.
#pragma once

#include <cstddef>
#include <vector>

class PeakEnvelope {
public:
    static constexpr size_t kBucketFrames = 64;

    explicit PeakEnvelope(int channels);

    // Interleaved host values, full scale +-32767.
    void Add(const double* values, size_t frames);

    int Channels() const { return channels_; }
    size_t Frames() const { return frames_; }
    // The peak (full scale 1.0) of a channel over frames [first, last).
    double Peak(int channel, size_t first, size_t last) const;

private:
    int channels_;
    size_t frames_ = 0;
    std::vector<std::vector<float>> buckets_;  // per channel
};

/*
 * Reduces interleaved samples to the largest magnitude per channel in buckets of kBucketFrames
 * frames; Add continues from the frame count of earlier calls, and Peak reads the maximum back
 * over a frame range.
 */
#include "PeakEnvelope.h"

#include <algorithm>
#include <cmath>

PeakEnvelope::PeakEnvelope(int channels) : channels_(std::max(1, channels)), buckets_(static_cast<size_t>(channels_)) {}

void PeakEnvelope::Add(const double* values, size_t frames)
{
    for (size_t f = 0; f < frames; ++f, ++frames_) {
        const size_t bucket = frames_ / kBucketFrames;
        for (int c = 0; c < channels_; ++c) {
            auto& peaks = buckets_[static_cast<size_t>(c)];
            if (peaks.size() <= bucket) peaks.resize(bucket + 1, 0.0f);
            // Full scale is 32767, so a sample of that value gives 1.0.
            const float v = static_cast<float>(std::fabs(values[f * channels_ + c]) / 32767.0);
            peaks[bucket] = std::max(peaks[bucket], v);
        }
    }
}

double PeakEnvelope::Peak(int channel, size_t first, size_t last) const
{
    if (channel < 0 || channel >= channels_ || first >= last) return 0.0;
    const auto& peaks = buckets_[static_cast<size_t>(channel)];
    // The range widens to whole buckets, so a peak just outside first or last can be included;
    // frames beyond the data add nothing.
    const size_t begin = first / kBucketFrames;
    const size_t end = std::min(peaks.size(), (last + kBucketFrames - 1) / kBucketFrames);
    float peak = 0.0f;
    for (size_t b = begin; b < end; ++b) peak = std::max(peak, peaks[b]);
    return peak;
}

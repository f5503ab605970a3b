// A render's picture: each channel's peak envelope in a lane of its own,
// over a time axis in seconds, saved as a PNG.
#pragma once

#include <string>

class OutputFile;
class PeakEnvelope;

class WaveformPicture {
public:
    static constexpr int kWidth = 900;
    static constexpr int kLaneHeight = 110;

    static bool Save(const PeakEnvelope& envelope, double rate, OutputFile& file, std::string& error);
};

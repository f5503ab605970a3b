// Standard RIFF WAVE files: 16-bit PCM or 32-bit float, 44100 Hz, from host
// values of full scale +-32767.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False with a message when the file cannot be written.
    bool Open(const std::string& path, int channels, bool floatSamples, std::string& error);
    void Write(const double* values, size_t count);
    // Fills in the lengths; false when the file could not be completed.
    bool Close(std::string& error);

private:
    void WriteHeader();

    std::FILE* file_ = nullptr;
    int channels_ = 2;
    bool float_ = false;
    uint32_t dataBytes_ = 0;
    bool failed_ = false;
};

// Standard RIFF WAVE files: 16-bit or 24-bit PCM, or 32-bit float, 44100 Hz,
// from host values of full scale +-32767. Float files carry the 18-byte
// format and the fact chunk the format asks for. A RIFF file holds at most
// 4 GB: longer renders are refused before they start, by MaxFrames.
#pragma once

#include <cstdint>
#include <string>

#include "OutputFile.h"

class WavWriter {
public:
    enum class Format { kPcm16, kPcm24, kFloat32 };
    // "16-bit", "24-bit", "32-bit float".
    static const char* Name(Format format);
    // The most frames a file of this shape can hold.
    static uint64_t MaxFrames(int channels, Format format);

    // False with a message when the file cannot be made.
    bool Open(const std::string& path, int channels, Format format, std::string& error);
    void Write(const double* values, size_t count);
    // Fills in the lengths; false, with nothing left behind, when any write
    // failed.
    bool Finish(std::string& error);
    // The finished file, for OutputFile::CommitTogether to put in place;
    // until then the path keeps what it held.
    OutputFile& File() { return file_; }
    // No write has failed and the file is within its 4 GB.
    bool Ok() const { return file_.Ok() && !tooLong_; }
    // Values at or past full scale: a PCM file clips them.
    uint64_t Clipped() const { return clipped_; }

private:
    bool WriteHeader();
    uint32_t HeaderBytes() const;

    OutputFile file_;
    int channels_ = 2;
    Format format_ = Format::kPcm16;
    uint64_t dataBytes_ = 0;
    uint64_t clipped_ = 0;
    bool tooLong_ = false;
};

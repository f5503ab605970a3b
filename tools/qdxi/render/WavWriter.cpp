#include "WavWriter.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

constexpr uint32_t kRate = 44100;
constexpr uint16_t kPcm = 1;
constexpr uint16_t kIeeeFloat = 3;
// RIFF, WAVE; fmt of 16 bytes (PCM) or 18 (WAVEFORMATEX, cbSize 0); fact
// for float; the data chunk's header.
constexpr uint32_t kPcmHeader = 12 + 8 + 16 + 8;
constexpr uint32_t kFloatHeader = 12 + 8 + 18 + 12 + 8;

}  // namespace

uint64_t WavWriter::MaxFrames(int channels, bool floatSamples)
{
    const uint64_t header = floatSamples ? kFloatHeader : kPcmHeader;
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * (floatSamples ? 4 : 2);
    // The RIFF size field counts the file less its first 8 bytes.
    const uint64_t dataMax = 0xFFFFFFFFull - (header - 8);
    return dataMax / frameBytes;
}

uint32_t WavWriter::HeaderBytes() const
{
    return float_ ? kFloatHeader : kPcmHeader;
}

bool WavWriter::Open(const std::string& path, int channels, bool floatSamples, std::string& error)
{
    channels_ = channels;
    float_ = floatSamples;
    dataBytes_ = 0;
    clipped_ = 0;
    tooLong_ = false;
    if (!file_.Open(path, error)) return false;
    return WriteHeader();
}

bool WavWriter::WriteHeader()
{
    const uint32_t bytesPerValue = float_ ? 4 : 2;
    const uint32_t frameBytes = static_cast<uint32_t>(channels_) * bytesPerValue;
    const uint32_t data = static_cast<uint32_t>(dataBytes_);
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    Put32(h, HeaderBytes() - 8 + data);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(h, float_ ? 18 : 16);
    Put16(h, float_ ? kIeeeFloat : kPcm);
    Put16(h, static_cast<uint32_t>(channels_));
    Put32(h, kRate);
    Put32(h, kRate * frameBytes);
    Put16(h, frameBytes);
    Put16(h, bytesPerValue * 8);
    if (float_) {
        Put16(h, 0);  // cbSize: no extra format bytes
        h.insert(h.end(), {'f', 'a', 'c', 't'});
        Put32(h, 4);
        Put32(h, data / frameBytes);  // frames, as the fact chunk counts them
    }
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    Put32(h, data);
    return file_.Write(h.data(), h.size());
}

void WavWriter::Write(const double* values, size_t count)
{
    const uint64_t bytes = static_cast<uint64_t>(count) * (float_ ? 4 : 2);
    if (dataBytes_ + bytes > MaxFrames(channels_, float_) * static_cast<uint64_t>(channels_) * (float_ ? 4 : 2)) {
        tooLong_ = true;
        return;
    }
    std::vector<uint8_t> out;
    out.reserve(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (float_) {
            const float f = static_cast<float>(v / 32767.0);
            if (std::fabs(f) >= 1.0f) ++clipped_;
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            Put32(out, bits);
        } else {
            const double rounded = std::round(v);
            if (std::fabs(rounded) >= 32767.0) ++clipped_;
            const double clamped = std::fmax(-32768.0, std::fmin(32767.0, rounded));
            Put16(out, static_cast<uint16_t>(static_cast<int16_t>(clamped)));
        }
    }
    file_.Write(out.data(), out.size());
    dataBytes_ += bytes;
}

bool WavWriter::Finish(std::string& error)
{
    if (tooLong_) {
        file_.Abandon();
        error = "the render grew past the 4 GB a WAV file can hold; nothing was kept";
        return false;
    }
    if (file_.Seek(0)) WriteHeader();
    if (file_.Ok()) return true;
    return file_.Commit(error);  // says what failed, and removes it
}

#include "WavWriter.h"

#include <cerrno>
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

}  // namespace

WavWriter::~WavWriter()
{
    if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::Open(const std::string& path, int channels, bool floatSamples, std::string& error)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    channels_ = channels;
    float_ = floatSamples;
    WriteHeader();
    return !failed_;
}

void WavWriter::WriteHeader()
{
    const uint32_t bytesPerValue = float_ ? 4 : 2;
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    Put32(h, 36 + dataBytes_);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(h, 16);
    Put16(h, float_ ? 3 : 1);
    Put16(h, static_cast<uint32_t>(channels_));
    Put32(h, kRate);
    Put32(h, kRate * static_cast<uint32_t>(channels_) * bytesPerValue);
    Put16(h, static_cast<uint32_t>(channels_) * bytesPerValue);
    Put16(h, bytesPerValue * 8);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    Put32(h, dataBytes_);
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) failed_ = true;
}

void WavWriter::Write(const double* values, size_t count)
{
    if (file_ == nullptr) return;
    std::vector<uint8_t> out;
    out.reserve(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (float_) {
            const float f = static_cast<float>(v / 32767.0);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            Put32(out, bits);
        } else {
            const double clamped = std::fmax(-32768.0, std::fmin(32767.0, std::round(v)));
            Put16(out, static_cast<uint16_t>(static_cast<int16_t>(clamped)));
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size()) failed_ = true;
    dataBytes_ += static_cast<uint32_t>(out.size());
}

bool WavWriter::Close(std::string& error)
{
    if (file_ == nullptr) return false;
    if (std::fseek(file_, 0, SEEK_SET) != 0) failed_ = true;
    WriteHeader();
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (failed_) error = "writing the WAV file failed";
    return !failed_;
}

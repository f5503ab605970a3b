/*
 * Builds a WAV file in one pass without knowing its length beforehand. Open writes a header for
 * zero data bytes, Write converts runs of host values and appends them, and Finish seeks back to
 * the start and writes the header again with the real byte count. The header has the same size
 * both times, so the second one covers exactly the first. Write returns nothing: a failure or an
 * overlong render stays recorded until Ok or Finish reports it.
 */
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

// Low half first, and Put16 puts the low byte first, so 0x11223344 goes out as 44 33 22 11, the
// little-endian order RIFF needs on a host of either byte order.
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
// The sums are 44 bytes for PCM and 58 for float. They must match what WriteHeader pushes, since
// the RIFF size and the frame limit are computed from them.
constexpr uint32_t kFloatHeader = 12 + 8 + 18 + 12 + 8;

uint32_t BytesPerValue(WavWriter::Format format)
{
    return format == WavWriter::Format::kPcm16 ? 2 : format == WavWriter::Format::kPcm24 ? 3 : 4;
}

// A host value (full scale +-32767) as a PCM integer of bits, rounded and
// held within its range; clipped counts one at or past full scale.
int32_t ToPcm(double value, int bits, uint64_t& clipped)
{
    // 32767 for 16 bits, 8388607 for 24.
    const double top = static_cast<double>((1 << (bits - 1)) - 1);
    // 16 bits are the host's own scale: the values as they are, exactly.
    const double rounded = std::round(bits == 16 ? value : value * (top / 32767.0));
    if (std::fabs(rounded) >= top) ++clipped;
    // The negative side reaches one step further than the positive, to -32768 at 16 bits. fmin
    // passes over a NaN, so the cast to an integer is not handed one.
    return static_cast<int32_t>(std::fmax(-top - 1.0, std::fmin(top, rounded)));
}

}  // namespace

const char* WavWriter::Name(Format format)
{
    return format == Format::kPcm16 ? "16-bit" : format == Format::kPcm24 ? "24-bit" : "32-bit float";
}

uint64_t WavWriter::MaxFrames(int channels, Format format)
{
    const uint64_t header = format == Format::kFloat32 ? kFloatHeader : kPcmHeader;
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * BytesPerValue(format);
    // The RIFF size field counts the file less its first 8 bytes.
    const uint64_t dataMax = 0xFFFFFFFFull - (header - 8);
    // Rounds down to whole frames: 16-bit stereo has 4294967295 - 36 = 4294967259 bytes for data,
    // which at 4 bytes a frame is 1073741814 frames.
    return dataMax / frameBytes;
}

uint32_t WavWriter::HeaderBytes() const
{
    return format_ == Format::kFloat32 ? kFloatHeader : kPcmHeader;
}

bool WavWriter::Open(const std::string& path, int channels, Format format, std::string& error)
{
    channels_ = channels;
    format_ = format;
    dataBytes_ = 0;
    clipped_ = 0;
    tooLong_ = false;
    if (!file_.Open(path, error)) return false;
    return WriteHeader();
}

bool WavWriter::WriteHeader()
{
    const bool floats = format_ == Format::kFloat32;
    const uint32_t bytesPerValue = BytesPerValue(format_);
    const uint32_t frameBytes = static_cast<uint32_t>(channels_) * bytesPerValue;
    const uint32_t data = static_cast<uint32_t>(dataBytes_);
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    Put32(h, HeaderBytes() - 8 + data);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(h, floats ? 18 : 16);
    Put16(h, floats ? kIeeeFloat : kPcm);
    Put16(h, static_cast<uint32_t>(channels_));
    Put32(h, kRate);
    Put32(h, kRate * frameBytes);
    Put16(h, frameBytes);
    Put16(h, bytesPerValue * 8);
    if (floats) {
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
    const uint32_t bytesPerValue = BytesPerValue(format_);
    const uint64_t bytes = static_cast<uint64_t>(count) * bytesPerValue;
    // count is in values, not frames. A run that would pass the limit is dropped whole, so the
    // header's 32-bit lengths cannot wrap.
    if (dataBytes_ + bytes > MaxFrames(channels_, format_) * static_cast<uint64_t>(channels_) * bytesPerValue) {
        tooLong_ = true;
        return;
    }
    std::vector<uint8_t> out;
    out.reserve(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (format_ == Format::kFloat32) {
            const float f = static_cast<float>(v / 32767.0);
            if (std::fabs(f) >= 1.0f) ++clipped_;
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            Put32(out, bits);
        } else if (format_ == Format::kPcm24) {
            const uint32_t word = static_cast<uint32_t>(ToPcm(v, 24, clipped_));
            out.insert(out.end(), {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16)});
        } else {
            Put16(out, static_cast<uint16_t>(static_cast<int16_t>(ToPcm(v, 16, clipped_))));
        }
    }
    file_.Write(out.data(), out.size());
    dataBytes_ += bytes;
}

bool WavWriter::Finish(std::string& error)
{
    // Tested before the header is rewritten: a run has been dropped by now, and true lengths would
    // make the shortened file look complete.
    if (tooLong_) {
        file_.Abandon();
        error = "the render grew past the 4 GB a WAV file can hold; " + OutputFile::OldFileFate(file_.Path());
        return false;
    }
    if (file_.Seek(0)) WriteHeader();
    if (file_.Ok()) return true;
    return file_.Commit(error);  // says what failed, and removes it
}

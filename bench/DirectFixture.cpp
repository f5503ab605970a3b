/*
 * Times one plug-in instance twice over: through the adapter's audio handler, and by calling its
 * Render directly. Construction sends the notes and renders 200 blocks of 256 frames, so that
 * timing starts on settled voices. Frame counts must not exceed kMaxFrames, the size of both
 * buffers.
 */
#include "DirectFixture.h"

#include <cmath>

#include "InstrumentFactory.h"

namespace {
constexpr int kFirstNote = 36;
constexpr int kVelocity = 100;
// About 1.2 s at 44100 Hz: the 10 ms attack and every steal's fade are long done.
constexpr int kSettleBlocks = 200;
}  // namespace

DirectFixture::DirectFixture(void* handler, InstrumentFactory& factory, const std::string& clsidText, int notes)
    : module_(handler, clsidText)
{
    // Must follow the module's creation, which is what makes the factory produce this instance.
    ComPtr<IUnknown> instance = factory.TakeLast();
    if (!module_.Ready() || !instance) return;
    instance.As(IID_IDxiDirectRender, raw_);
    module_.SendNotes(kFirstNote, notes, kVelocity);
    module_.Render(host_, 256, kSettleBlocks);
}

void DirectFixture::Raw(int32_t frames, int blocks)
{
    // The instrument's own work: no clearing, no scaling, one call per block.
    for (int i = 0; i < blocks; ++i) raw_->Render(0, 0, scratch_, frames);
}

void DirectFixture::RawSliced(int32_t frames, int blocks)
{
    for (int i = 0; i < blocks; ++i) {
        for (int32_t done = 0; done < frames; done += 256) {
            const int32_t slice = frames - done < 256 ? frames - done : 256;
            // Samples are stereo pairs, hence 2 * done. 1024 frames become calls at 0, 256, 512
            // and 768.
            raw_->Render(0, 0, scratch_ + 2 * done, slice);
        }
    }
}

double DirectFixture::AdapterPeak(int32_t frames) const
{
    double peak = 0.0;
    // The adapter's doubles are on a 16-bit scale, so 32767 maps to 1.0.
    for (int32_t i = 0; i < 2 * frames; ++i) peak = std::fmax(peak, std::fabs(host_[i]) / 32767.0);
    return peak;
}

double DirectFixture::RawPeak(int32_t frames) const
{
    double peak = 0.0;
    for (int32_t i = 0; i < 2 * frames; ++i) peak = std::fmax(peak, std::fabs(static_cast<double>(scratch_[i])));
    return peak;
}

/*
 * Plays the same notes into two instances of one instrument, one behind the adapter and one in a
 * bare chain, and renders either on demand. The constructor brings both to the same state first;
 * the peak methods then read what the last render left. Frame counts must stay within kMaxFrames,
 * since the buffers hold two values per frame.
 */
#include "GraphFixture.h"

#include <cmath>
#include <utility>

#include "DxiContract.h"
#include "EventQueue.h"

namespace {
constexpr int kFirstNote = 36;
constexpr int kVelocity = 100;
constexpr int kSettleBlocks = 200;
}  // namespace

GraphFixture::GraphFixture(void* handler, const std::string& clsidText, ComPtr<IBaseFilter> standalone, int notes)
    : module_(handler, clsidText)
{
    chainReady_ = chain_.Build(std::move(standalone));
    if (!module_.Ready() || !chainReady_) return;
    module_.SendNotes(kFirstNote, notes, kVelocity);
    ComPtr<IDxiEventSink> events;
    ComPtr<IBaseFilter> instrument(chain_.Instrument(), kAddRef);
    if (notes > 0 && SUCCEEDED(instrument.As(IID_IDxiEventSink, events))) {
        EventQueue queue(EventQueue::NoteOns(kFirstNote, notes, kVelocity));
        events->TakeEvents(0, &queue);
    }
    // Both sides render the same 200 blocks of 256 frames, 51,200 frames in all, so their voices
    // have run equally long before a measurement.
    module_.Render(host_, 256, kSettleBlocks);
    Alone(256, kSettleBlocks);
}

void GraphFixture::Alone(int32_t frames, int blocks)
{
    for (int i = 0; i < blocks; ++i) chain_.ReceiveReady(frames);
}

void GraphFixture::AloneGuarded(PluginGuard& guard, int32_t frames, int blocks)
{
    for (int i = 0; i < blocks; ++i) chain_.ReceiveReadyGuarded(guard, frames);
}

void GraphFixture::AloneSliced(int32_t frames, int blocks)
{
    for (int i = 0; i < blocks; ++i) {
        // 1024 frames go as four calls of 256; 300 would go as 256 and 44.
        for (int32_t done = 0; done < frames; done += 256) chain_.ReceiveReady(frames - done < 256 ? frames - done : 256);
    }
}

void GraphFixture::Conventional(int32_t frames, int blocks)
{
    for (int i = 0; i < blocks; ++i) chain_.PushConventional(silence_, pushed_, frames);
}

double GraphFixture::AdapterPeak(int32_t frames) const
{
    double peak = 0.0;
    // host_ holds values in 16-bit scale, so 32767 becomes 1.0; the floats in AlonePeak need no
    // division.
    for (int32_t i = 0; i < 2 * frames; ++i) peak = std::fmax(peak, std::fabs(host_[i]) / 32767.0);
    return peak;
}

double GraphFixture::AlonePeak(int32_t frames) const
{
    double peak = 0.0;
    const float* captured = chain_.Captured();
    for (int32_t i = 0; i < 2 * frames; ++i) peak = std::fmax(peak, std::fabs(static_cast<double>(captured[i])));
    return peak;
}

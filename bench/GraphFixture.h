// The graph path of one instrument: an adapter module whose plug-in renders
// through its pins, and a second instance of the same instrument, given the
// same notes, driven without the adapter by a StandaloneChain.
#pragma once

#include <strmif.h>

#include <cstdint>
#include <string>

#include "BenchModule.h"
#include "ComPtr.h"
#include "StandaloneChain.h"

class GraphFixture {
public:
    static constexpr int32_t kMaxFrames = 1024;

    GraphFixture(void* handler, const std::string& clsidText, ComPtr<IBaseFilter> standalone, int notes);

    bool Ready() const { return module_.Ready() && chainReady_; }
    void Adapter(int32_t frames, int blocks) { module_.Render(host_, frames, blocks); }
    void Alone(int32_t frames, int blocks);
    // Alone, each Receive through the guard's watched method.
    void AloneGuarded(PluginGuard& guard, int32_t frames, int blocks);
    // Alone, one Receive per 256 frames at most, as the adapter cuts its blocks.
    void AloneSliced(int32_t frames, int blocks);
    void Conventional(int32_t frames, int blocks);
    // Largest magnitude in the last block of each, full scale +-1.
    double AdapterPeak(int32_t frames) const;
    double AlonePeak(int32_t frames) const;

private:
    BenchModule module_;
    StandaloneChain chain_;
    bool chainReady_ = false;
    double host_[2 * kMaxFrames] = {};
    // The conventional push's host block: silence in, values out.
    const double silence_[2 * kMaxFrames] = {};
    double pushed_[2 * kMaxFrames] = {};
};

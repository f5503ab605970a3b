// The direct path of one instrument: an adapter module whose plug-in renders
// directly, and the same plug-in instance's method 15 called without the
// adapter. Both advance the same voices.
#pragma once

#include <cstdint>
#include <string>

#include "BenchModule.h"
#include "ComPtr.h"
#include "DxiContract.h"

class InstrumentFactory;

class DirectFixture {
public:
    static constexpr int32_t kMaxFrames = 1024;

    // notes note-ons from MIDI note 36 up, then enough blocks for every
    // attack and every stolen voice's fade to be over.
    DirectFixture(void* handler, InstrumentFactory& factory, const std::string& clsidText, int notes);

    bool Ready() const { return module_.Ready() && raw_; }
    void Adapter(int32_t frames, int blocks) { module_.Render(host_, frames, blocks); }
    void Raw(int32_t frames, int blocks);
    // Raw, cut into calls of at most 256 frames as the adapter cuts its blocks.
    void RawSliced(int32_t frames, int blocks);
    // Largest magnitude in the last block of each, full scale +-1.
    double AdapterPeak(int32_t frames) const;
    double RawPeak(int32_t frames) const;

private:
    BenchModule module_;
    ComPtr<IDxiDirectRender> raw_;
    double host_[2 * kMaxFrames] = {};
    float scratch_[2 * kMaxFrames] = {};
};

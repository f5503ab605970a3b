// One instrument driven without the adapter: our push source linked to its
// input pin, its output pin linked to a sink that only copies, instrument and sink
// running. Blocks go in either as one ready sample handed to Receive again and
// again, or as a conventional push: a buffer from a committed standard memory
// allocator, filled by copy, then Receive.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include "ComPtr.h"
#include "FloatAudioType.h"

class PluginGuard;
class SinkRenderer;

class StandaloneChain {
public:
    static constexpr LONG kMaxFrames = 1024;

    StandaloneChain() = default;
    ~StandaloneChain();
    StandaloneChain(const StandaloneChain&) = delete;
    StandaloneChain& operator=(const StandaloneChain&) = delete;

    // False when a link, the allocator or the ready sample cannot be had.
    bool Build(ComPtr<IBaseFilter> instrument) noexcept;
    IBaseFilter* Instrument() const { return instrument_.Get(); }

    // The instrument's own work: the ready sample, already holding frames of
    // silence, into Receive; the output lands in capture.
    void ReceiveReady(LONG frames) noexcept;
    // The same through the guard's watched method, as the adapter's graph
    // path calls the plug-in's Receive: the guard timed in place.
    void ReceiveReadyGuarded(PluginGuard& guard, LONG frames) noexcept;
    // The conventional push of one host block, host values in and out
    // (interleaved stereo doubles, full scale +-32767 on the way out).
    void PushConventional(const double* input, double* output, LONG frames) noexcept;
    const float* Captured() const { return capture_; }

private:
    void TearDown() noexcept;

    ComPtr<IBaseFilter> instrument_;
    ComPtr<IBaseFilter> sourceFilter_;
    ComPtr<IBaseFilter> sinkFilter_;
    SinkRenderer* sink_ = nullptr;  // kept alive by sinkFilter_
    ComPtr<IPin> sourceOut_;
    ComPtr<IPin> instrumentIn_;
    ComPtr<IPin> instrumentOut_;
    ComPtr<IPin> sinkIn_;
    ComPtr<IMemInputPin> receiver_;
    ComPtr<IMemAllocator> allocator_;
    ComPtr<IMediaSample> ready_;
    bool running_ = false;
    // Both links, stereo; the record owns no memory.
    FloatAudioType type_{2, MEDIASUBTYPE_IEEE_FLOAT};
    float capture_[2 * kMaxFrames] = {};
};

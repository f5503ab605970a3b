// A private DirectShow filter graph that wraps one DXi plug-in between our
// source filter and our capture renderer. The graph manager only holds the
// three filters: links are made pin to pin, and every block is pushed
// through the chain synchronously on the caller's thread.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>

#include <cstdint>

#include "ComPtr.h"
#include "containment/guard/PluginGuard.h"

class SourceFilter;
class CaptureRenderer;

enum class SampleKind : int { Pcm16 = 0, Pcm32 = 1, Float32 = 2, Float64 = 3 };

class StreamGraph {
public:
    // Two-channel frames the scratches hold: 512 stereo or 1024 mono.
    static constexpr int kScratchValues = 1024;

    StreamGraph() = default;
    ~StreamGraph();
    StreamGraph(const StreamGraph&) = delete;
    StreamGraph& operator=(const StreamGraph&) = delete;

    // Takes over the plug-in reference and puts the three filters into a new
    // graph manager; makes no link.
    void Build(ComPtr<IBaseFilter> plugin) noexcept;
    // 0 when both links were made and the filters run; -1 otherwise.
    int32_t Start(bool stereoIn, bool stereoOut) noexcept;
    int32_t Stop() noexcept;
    // Pushes frameCount frames of input through the plug-in into output.
    void RenderBlock(const double* input, double* output, int32_t frameCount) noexcept;
    // How many frames the plug-in delivered in the last RenderBlock, up to
    // what the block holds.
    int32_t DeliveredFrames() const noexcept { return delivered_; }
    // How many bytes past the end of its delivery buffer the plug-in wrote in
    // the last RenderBlock (the most of its deliveries), and that buffer's
    // size; 0 when it kept within them.
    int32_t OverrunBytes() const noexcept { return overrun_; }
    int32_t OverrunBufferBytes() const noexcept { return overrunBuffer_; }

    // Read by the tests alone: what the plug-in answered shows here, since
    // the host's tables do not reach the graph's states.
    bool Built() const { return built_; }
    bool Connected() const { return connected_; }
    bool InMonoAccepted() const { return inMonoAccepted_; }
    bool OutMonoAccepted() const { return outMonoAccepted_; }
    bool InStereoAccepted() const { return inStereoAccepted_; }
    bool OutStereoAccepted() const { return outStereoAccepted_; }
    IPin* PluginOut() const { return pluginOut_.Get(); }
    const AM_MEDIA_TYPE& MediaType() const { return mediaType_; }
    // Every call into the plug-in, the graph's and its module's, goes through it.
    PluginGuard& Guard() { return guard_; }

    // Rewrites the whole type; a kind outside the table keeps the kind's fields.
    void SetFormat(int kind, int channels, bool fixedSize, bool temporalCompression) noexcept;

private:
    void FindPins() noexcept;
    void ProbeFormats() noexcept;
    bool ConnectChain(bool stereoIn, bool stereoOut) noexcept;
    void DisconnectAll() noexcept;
    void Teardown() noexcept;
    // The plug-in's side of a link: calls made under the guard.
    bool Accepts(IPin* pin) noexcept;
    HRESULT Connect(IPin* from, IPin* to) noexcept;
    void Disconnect(IPin* pin) noexcept;

    PluginGuard guard_;
    bool built_ = false;
    bool inMonoAccepted_ = false;
    bool outMonoAccepted_ = false;
    bool inStereoAccepted_ = false;
    bool outStereoAccepted_ = false;
    bool stereoIn_ = false;
    bool stereoOut_ = false;
    bool connected_ = false;
    ComPtr<IBaseFilter> plugin_;
    // Our endpoints: the typed pointers are kept alive by the references below.
    SourceFilter* source_ = nullptr;
    CaptureRenderer* renderer_ = nullptr;
    ComPtr<IBaseFilter> sourceFilter_;
    ComPtr<IBaseFilter> rendererFilter_;
    ComPtr<IGraphBuilder> graphBuilder_;
    ComPtr<IPin> sourceOut_;
    ComPtr<IPin> pluginIn_;
    ComPtr<IPin> pluginOut_;
    ComPtr<IPin> rendererIn_;
    // Lives inside the graph and owns no memory: pbFormat points at waveFormat_.
    AM_MEDIA_TYPE mediaType_ = {};
    WAVEFORMATEX waveFormat_ = {};
    // The input sample's block, kScratchValues floats the source filter's
    // sample owns, so a plug-in that keeps the sample past the module's end
    // keeps the block; null until the graph is built.
    float* inputScratch_ = nullptr;
    float outputScratch_[kScratchValues] = {};
    int32_t delivered_ = 0;
    int32_t overrun_ = 0;
    int32_t overrunBuffer_ = 0;
};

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
#include "guard/PluginGuard.h"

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

    // Read by the tests alone: what the plug-in answered shows here, since
    // the host's tables do not reach the graph's states.
    bool Built() const { return built; }
    bool Connected() const { return connected; }
    bool InMonoAccepted() const { return inMonoAccepted; }
    bool OutMonoAccepted() const { return outMonoAccepted; }
    bool InStereoAccepted() const { return inStereoAccepted; }
    bool OutStereoAccepted() const { return outStereoAccepted; }
    IPin* PluginOut() const { return pluginOut.Get(); }
    const AM_MEDIA_TYPE& MediaType() const { return mediaType; }
    // Every call into the plug-in, the graph's and its module's, goes through it.
    PluginGuard& Guard() { return guard; }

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

    PluginGuard guard;
    bool built = false;
    bool inMonoAccepted = false;
    bool outMonoAccepted = false;
    bool inStereoAccepted = false;
    bool outStereoAccepted = false;
    bool stereoIn = false;
    bool stereoOut = false;
    bool connected = false;
    ComPtr<IBaseFilter> plugin;
    // Our endpoints: the typed pointers are kept alive by the references below.
    SourceFilter* source = nullptr;
    CaptureRenderer* renderer = nullptr;
    ComPtr<IBaseFilter> sourceFilter;
    ComPtr<IBaseFilter> rendererFilter;
    ComPtr<IGraphBuilder> graphBuilder;
    ComPtr<IPin> sourceOut;
    ComPtr<IPin> pluginIn;
    ComPtr<IPin> pluginOut;
    ComPtr<IPin> rendererIn;
    // Lives inside the graph and owns no memory: pbFormat points at waveFormat.
    AM_MEDIA_TYPE mediaType = {};
    WAVEFORMATEX waveFormat = {};
    float inputScratch[kScratchValues] = {};
    float outputScratch[kScratchValues] = {};
};

#include "engine/StreamGraph.h"

#include <uuids.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "endpoints/CaptureRenderer.h"
#include "endpoints/SourceFilter.h"
#include "containment/kept/KeptGraphs.h"

namespace {

struct KindFields {
    WORD formatTag;
    WORD bitsPerSample;
    ULONG sampleSize;  // one channel's value, not a frame
};

const KindFields kKinds[] = {
    {WAVE_FORMAT_PCM, 16, 2},
    {WAVE_FORMAT_PCM, 32, 4},
    {WAVE_FORMAT_IEEE_FLOAT, 32, 4},
    {WAVE_FORMAT_IEEE_FLOAT, 64, 8},
};

// The enumerator's next pin into `pin`, true when one came back. Only S_OK
// hands a pin back: after S_FALSE, whatever the slot holds is not ours.
bool NextPin(IEnumPins* pins, ComPtr<IPin>& pin) noexcept
{
    return SUCCEEDED(
        ReceiveInto(pin, [&](IPin** slot) { return pins->Next(1, slot, nullptr) == S_OK ? S_OK : E_FAIL; }));
}

// The first pin a filter enumerates, or none.
ComPtr<IPin> FirstPin(IBaseFilter* filter)
{
    ComPtr<IPin> pin;
    ComPtr<IEnumPins> pins;
    if (filter == nullptr || FAILED(ReceiveInto(pins, [&](IEnumPins** slot) { return filter->EnumPins(slot); }))) {
        return pin;
    }
    pins->Reset();
    NextPin(pins.Get(), pin);
    return pin;
}

}  // namespace

StreamGraph::~StreamGraph()
{
    Teardown();
}

void StreamGraph::SetFormat(int kind, int channels, bool fixedSize, bool temporalCompression) noexcept
{
    if (kind >= 0 && kind < 4) {
        waveFormat_.wFormatTag = kKinds[kind].formatTag;
        waveFormat_.wBitsPerSample = kKinds[kind].bitsPerSample;
        mediaType_.lSampleSize = kKinds[kind].sampleSize;
    }
    waveFormat_.nChannels = static_cast<WORD>(channels);
    waveFormat_.nSamplesPerSec = 44100;  // the host's own rate is never consulted
    waveFormat_.nBlockAlign = static_cast<WORD>(channels * (waveFormat_.wBitsPerSample / 8));
    waveFormat_.nAvgBytesPerSec = waveFormat_.nBlockAlign * 44100u;
    waveFormat_.cbSize = 0;

    mediaType_.majortype = MEDIATYPE_Audio;
    mediaType_.subtype = GUID_NULL;
    mediaType_.bFixedSizeSamples = fixedSize ? TRUE : FALSE;
    mediaType_.bTemporalCompression = temporalCompression ? TRUE : FALSE;
    mediaType_.formattype = FORMAT_WaveFormatEx;
    mediaType_.pUnk = nullptr;
    mediaType_.cbFormat = sizeof(WAVEFORMATEX);
    mediaType_.pbFormat = reinterpret_cast<BYTE*>(&waveFormat_);
}

void StreamGraph::Build(ComPtr<IBaseFilter> filter) noexcept
{
    built_ = false;
    // Kept first, so the plug-in is given back by Teardown even when the
    // build stops early.
    plugin_ = std::move(filter);
    guard_.Release(graphBuilder_);
    guard_.Release(sourceOut_);
    guard_.Release(pluginIn_);
    guard_.Release(pluginOut_);
    guard_.Release(rendererIn_);

    HRESULT hr = S_OK;
    if (!sourceFilter_) {
        source_ = SourceFilter::Create(nullptr, &hr);
        sourceFilter_ = ComPtr<IBaseFilter>(source_, kAddRef);
    }
    if (!rendererFilter_) {
        renderer_ = CaptureRenderer::Create(nullptr, &hr);
        rendererFilter_ = ComPtr<IBaseFilter>(renderer_, kAddRef);
    }
    if (!sourceFilter_ || !rendererFilter_) {
        return;
    }
    if (source_->Sample() != nullptr) inputScratch_ = source_->Sample()->OwnBlock(kScratchValues);
    source_->SetGuard(&guard_);

    SetFormat(static_cast<int>(SampleKind::Float32), 2, true, false);
    FindPins();

    if (FAILED(CreateInto(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graphBuilder_))) {
        return;
    }
    guard_.Call("AddFilter", [&] {
        graphBuilder_->AddFilter(plugin_.Get(), L"filter");
        graphBuilder_->AddFilter(rendererFilter_.Get(), L"renderer");
        graphBuilder_->AddFilter(sourceFilter_.Get(), L"source");
    });

    if (sourceOut_ && rendererIn_ && pluginIn_ && pluginOut_) {
        ProbeFormats();
        built_ = !guard_.Faulted();
    }
}

void StreamGraph::FindPins() noexcept
{
    if (!plugin_) {
        return;
    }
    bool enumerated = false;
    guard_.Call("EnumPins", [&] {
        ComPtr<IEnumPins> pins;
        if (FAILED(ReceiveInto(pins, [&](IEnumPins** slot) { return plugin_->EnumPins(slot); }))) {
            return;
        }
        enumerated = true;
        pins->Reset();
        for (;;) {
            ComPtr<IPin> pin;
            if (!NextPin(pins.Get(), pin)) {
                break;
            }
            PIN_DIRECTION direction;
            if (FAILED(pin->QueryDirection(&direction))) {
                continue;
            }
            // The pin enumerated last in each direction stays.
            if (direction == PINDIR_INPUT) {
                pluginIn_ = std::move(pin);
            } else if (direction == PINDIR_OUTPUT) {
                pluginOut_ = std::move(pin);
            }
        }
    });
    if (!enumerated) {
        return;  // no enumerator, or a fault in it
    }
    sourceOut_ = FirstPin(sourceFilter_.Get());
    rendererIn_ = FirstPin(rendererFilter_.Get());
}

bool StreamGraph::Accepts(IPin* pin) noexcept
{
    return guard_.Value("QueryAccept", E_FAIL, [&] { return pin->QueryAccept(&mediaType_); }) == S_OK;
}

HRESULT StreamGraph::Connect(IPin* from, IPin* to) noexcept
{
    return guard_.Value("Connect", E_FAIL, [&] { return from->Connect(to, &mediaType_); });
}

void StreamGraph::Disconnect(IPin* pin) noexcept
{
    guard_.Call("Disconnect", [pin] { pin->Disconnect(); });
}

// The output side is asked while the input side is linked in the layout
// under test, since a plug-in may offer outputs to match its input.
void StreamGraph::ProbeFormats() noexcept
{
    const int kind = static_cast<int>(SampleKind::Float32);
    SetFormat(kind, 2, true, false);
    inStereoAccepted_ = Accepts(pluginIn_.Get());
    SetFormat(kind, 1, true, false);
    inMonoAccepted_ = Accepts(pluginIn_.Get());

    SetFormat(kind, inStereoAccepted_ ? 2 : 1, true, false);
    Connect(sourceOut_.Get(), pluginIn_.Get());
    SetFormat(kind, 2, true, false);
    outStereoAccepted_ = Accepts(pluginOut_.Get());
    Disconnect(sourceOut_.Get());
    Disconnect(pluginIn_.Get());

    SetFormat(kind, inMonoAccepted_ ? 1 : 2, true, false);
    Connect(sourceOut_.Get(), pluginIn_.Get());
    SetFormat(kind, 1, true, false);
    outMonoAccepted_ = Accepts(pluginOut_.Get());
    Disconnect(sourceOut_.Get());
    Disconnect(pluginIn_.Get());
}

bool StreamGraph::ConnectChain(bool in2, bool out2) noexcept
{
    const int kind = static_cast<int>(SampleKind::Float32);
    SetFormat(kind, in2 ? 2 : 1, true, false);
    if (FAILED(Connect(sourceOut_.Get(), pluginIn_.Get()))) {
        return false;
    }
    renderer_->SetChannelCount(out2);
    SetFormat(kind, out2 ? 2 : 1, true, false);
    if (SUCCEEDED(Connect(pluginOut_.Get(), rendererIn_.Get()))) {
        return true;
    }
    DisconnectAll();
    return false;
}

void StreamGraph::DisconnectAll() noexcept
{
    Disconnect(sourceOut_.Get());
    Disconnect(pluginIn_.Get());
    Disconnect(pluginOut_.Get());
    Disconnect(rendererIn_.Get());
}

int32_t StreamGraph::Start(bool in2, bool out2) noexcept
{
    if (!built_) {
        return -1;
    }
    stereoIn_ = in2;
    stereoOut_ = out2;
    connected_ = ConnectChain(in2, out2);
    if (!connected_) {
        return -1;
    }
    // No clock and no graph-manager run: the plug-in and the renderer are run
    // directly, so every block is rendered within the delivering call.
    // The renderer too: running it commits an allocator that may be the plug-in's.
    guard_.Call("Run", [this] {
        plugin_->Run(0);
        rendererFilter_->Run(0);
    });
    return 0;
}

int32_t StreamGraph::Stop() noexcept
{
    if (!built_) {
        return 0;
    }
    guard_.Call("Stop", [this] {
        plugin_->Stop();
        rendererFilter_->Stop();
    });
    DisconnectAll();
    connected_ = false;
    return 0;
}

void StreamGraph::RenderBlock(const double* input, double* output, int32_t frameCount) noexcept
{
    delivered_ = 0;
    overrun_ = 0;
    if (!built_ || frameCount < 0 || guard_.Faulted()) {
        return;
    }
    const int32_t inValues = stereoIn_ ? 2 * frameCount : frameCount;
    const int32_t outValues = stereoOut_ ? 2 * frameCount : frameCount;
    if (inValues > kScratchValues || outValues > kScratchValues) {
        return;  // more than the scratches hold; the caller slices its blocks
    }
    if (inputScratch_ == nullptr) {
        // Without memory for the input sample's block: silence.
        std::fill(output, output + outValues, 0.0);
        return;
    }
    for (int32_t i = 0; i < inValues; ++i) {
        inputScratch_[i] = static_cast<float>(input[i]);
    }

    ComPtr<IMemInputPin> receiver;
    IPin* const in = pluginIn_.Get();
    if (FAILED(guard_.Query("QueryInterface", in, IID_IMemInputPin, receiver))) {
        return;
    }
    source_->SetReceiver(receiver.Get());
    std::memset(outputScratch_, 0, sizeof(float) * static_cast<size_t>(outValues));
    renderer_->SetTarget(outputScratch_, stereoOut_ ? 2 : 1, frameCount);
    source_->DeliverBlock(inputScratch_, frameCount);
    delivered_ = renderer_->WrittenCount() / (stereoOut_ ? 2 : 1);
    overrun_ = renderer_->TakeOverrun(&overrunBuffer_);
    // A plug-in that delivers after this step writes nowhere.
    renderer_->ClearTarget();
    source_->SetReceiver(nullptr);
    guard_.Release(receiver);

    for (int32_t i = 0; i < outValues; ++i) {
        output[i] = static_cast<double>(outputScratch_[i]);
    }
}

void StreamGraph::Teardown() noexcept
{
    built_ = false;
    // A graph manager whose removal of the plug-in failed retries it for ever
    // once released: such a graph is kept, never released.
    HRESULT removed = S_OK;
    if (graphBuilder_ && !guard_.Faulted()) {
        IBaseFilter* const plugin = plugin_.Get();
        if (plugin) removed = guard_.Value("RemoveFilter", E_FAIL, [&] { return graphBuilder_->RemoveFilter(plugin); });
        if (rendererFilter_) guard_.Call("RemoveFilter", [this] { graphBuilder_->RemoveFilter(rendererFilter_.Get()); });
        if (sourceFilter_) guard_.Call("RemoveFilter", [this] { graphBuilder_->RemoveFilter(sourceFilter_.Get()); });
        guard_.Call("Abort", [this] { graphBuilder_->Abort(); });
    } else if (graphBuilder_) {
        // A faulted plug-in is only stopped and taken out: the graph manager
        // removes our filters as it is released. It cannot remove a running
        // filter, and retries that for ever.
        guard_.Cleanup("Stop", [this] {
            if (plugin_) plugin_->Stop();
            if (rendererFilter_) rendererFilter_->Stop();
        });
        if (plugin_) {
            guard_.Cleanup("RemoveFilter", [this, &removed] { removed = graphBuilder_->RemoveFilter(plugin_.Get()); });
        }
    }
    if (graphBuilder_ && FAILED(removed)) {
        KeptGraphs::Keep(guard_.PluginImageBase(), removed);
        static_cast<void>(graphBuilder_.Detach());
    }
    // Every reference given back under the guard, which leaves the rest, the
    // graph manager included, after a fault in one.
    guard_.Release(graphBuilder_);
    guard_.Release(sourceOut_);
    guard_.Release(pluginIn_);
    guard_.Release(pluginOut_);
    guard_.Release(rendererIn_);
    guard_.Release(plugin_);
    // Our own reference on each endpoint is the last: releasing it ends it,
    // which gives back what its pin still holds of the plug-in.
    renderer_ = nullptr;
    guard_.Release(rendererFilter_);
    source_ = nullptr;
    inputScratch_ = nullptr;  // the sample's, which may outlive the filter
    guard_.Release(sourceFilter_);
}

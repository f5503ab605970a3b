#include "engine/StreamGraph.h"

#include <uuids.h>

#include <cstring>
#include <utility>

#include "endpoints/CaptureRenderer.h"
#include "endpoints/SourceFilter.h"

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
        waveFormat.wFormatTag = kKinds[kind].formatTag;
        waveFormat.wBitsPerSample = kKinds[kind].bitsPerSample;
        mediaType.lSampleSize = kKinds[kind].sampleSize;
    }
    waveFormat.nChannels = static_cast<WORD>(channels);
    waveFormat.nSamplesPerSec = 44100;  // the host's own rate is never consulted
    waveFormat.nBlockAlign = static_cast<WORD>(channels * (waveFormat.wBitsPerSample / 8));
    waveFormat.nAvgBytesPerSec = waveFormat.nBlockAlign * 44100u;
    waveFormat.cbSize = 0;

    mediaType.majortype = MEDIATYPE_Audio;
    mediaType.subtype = GUID_NULL;
    mediaType.bFixedSizeSamples = fixedSize ? TRUE : FALSE;
    mediaType.bTemporalCompression = temporalCompression ? TRUE : FALSE;
    mediaType.formattype = FORMAT_WaveFormatEx;
    mediaType.pUnk = nullptr;
    mediaType.cbFormat = sizeof(WAVEFORMATEX);
    mediaType.pbFormat = reinterpret_cast<BYTE*>(&waveFormat);
}

void StreamGraph::Build(ComPtr<IBaseFilter> filter) noexcept
{
    built = false;
    // Kept first, so the plug-in is given back by Teardown even when the
    // build stops early.
    plugin = std::move(filter);
    guard.Release(graphBuilder);
    guard.Release(sourceOut);
    guard.Release(pluginIn);
    guard.Release(pluginOut);
    guard.Release(rendererIn);

    HRESULT hr = S_OK;
    if (!sourceFilter) {
        source = SourceFilter::Create(nullptr, &hr);
        sourceFilter = ComPtr<IBaseFilter>(source, kAddRef);
    }
    if (!rendererFilter) {
        renderer = CaptureRenderer::Create(nullptr, &hr);
        rendererFilter = ComPtr<IBaseFilter>(renderer, kAddRef);
    }
    if (!sourceFilter || !rendererFilter) {
        return;
    }
    source->SetGuard(&guard);

    SetFormat(static_cast<int>(SampleKind::Float32), 2, true, false);
    FindPins();

    if (FAILED(CreateInto(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graphBuilder))) {
        return;
    }
    guard.Call("AddFilter", [&] {
        graphBuilder->AddFilter(plugin.Get(), L"filter");
        graphBuilder->AddFilter(rendererFilter.Get(), L"renderer");
        graphBuilder->AddFilter(sourceFilter.Get(), L"source");
    });

    if (sourceOut && rendererIn && pluginIn && pluginOut) {
        ProbeFormats();
        built = !guard.Faulted();
    }
}

void StreamGraph::FindPins() noexcept
{
    if (!plugin) {
        return;
    }
    bool enumerated = false;
    guard.Call("EnumPins", [&] {
        ComPtr<IEnumPins> pins;
        if (FAILED(ReceiveInto(pins, [&](IEnumPins** slot) { return plugin->EnumPins(slot); }))) {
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
                pluginIn = std::move(pin);
            } else if (direction == PINDIR_OUTPUT) {
                pluginOut = std::move(pin);
            }
        }
    });
    if (!enumerated) {
        return;  // no enumerator, or a fault in it
    }
    sourceOut = FirstPin(sourceFilter.Get());
    rendererIn = FirstPin(rendererFilter.Get());
}

bool StreamGraph::Accepts(IPin* pin) noexcept
{
    return guard.Value("QueryAccept", E_FAIL, [&] { return pin->QueryAccept(&mediaType); }) == S_OK;
}

HRESULT StreamGraph::Connect(IPin* from, IPin* to) noexcept
{
    return guard.Value("Connect", E_FAIL, [&] { return from->Connect(to, &mediaType); });
}

void StreamGraph::Disconnect(IPin* pin) noexcept
{
    guard.Call("Disconnect", [pin] { pin->Disconnect(); });
}

// The output side is asked while the input side is linked in the layout
// under test, since a plug-in may offer outputs to match its input.
void StreamGraph::ProbeFormats() noexcept
{
    const int kind = static_cast<int>(SampleKind::Float32);
    SetFormat(kind, 2, true, false);
    inStereoAccepted = Accepts(pluginIn.Get());
    SetFormat(kind, 1, true, false);
    inMonoAccepted = Accepts(pluginIn.Get());

    SetFormat(kind, inStereoAccepted ? 2 : 1, true, false);
    Connect(sourceOut.Get(), pluginIn.Get());
    SetFormat(kind, 2, true, false);
    outStereoAccepted = Accepts(pluginOut.Get());
    Disconnect(sourceOut.Get());
    Disconnect(pluginIn.Get());

    SetFormat(kind, inMonoAccepted ? 1 : 2, true, false);
    Connect(sourceOut.Get(), pluginIn.Get());
    SetFormat(kind, 1, true, false);
    outMonoAccepted = Accepts(pluginOut.Get());
    Disconnect(sourceOut.Get());
    Disconnect(pluginIn.Get());
}

bool StreamGraph::ConnectChain(bool in2, bool out2) noexcept
{
    const int kind = static_cast<int>(SampleKind::Float32);
    SetFormat(kind, in2 ? 2 : 1, true, false);
    if (FAILED(Connect(sourceOut.Get(), pluginIn.Get()))) {
        return false;
    }
    renderer->SetChannelCount(out2);
    SetFormat(kind, out2 ? 2 : 1, true, false);
    if (SUCCEEDED(Connect(pluginOut.Get(), rendererIn.Get()))) {
        return true;
    }
    DisconnectAll();
    return false;
}

void StreamGraph::DisconnectAll() noexcept
{
    Disconnect(sourceOut.Get());
    Disconnect(pluginIn.Get());
    Disconnect(pluginOut.Get());
    Disconnect(rendererIn.Get());
}

int32_t StreamGraph::Start(bool in2, bool out2) noexcept
{
    if (!built) {
        return -1;
    }
    stereoIn = in2;
    stereoOut = out2;
    connected = ConnectChain(in2, out2);
    if (!connected) {
        return -1;
    }
    // No clock and no graph-manager run: the plug-in and the renderer are run
    // directly, so every block is rendered within the delivering call.
    // The renderer too: running it commits an allocator that may be the plug-in's.
    guard.Call("Run", [this] {
        plugin->Run(0);
        rendererFilter->Run(0);
    });
    return 0;
}

int32_t StreamGraph::Stop() noexcept
{
    if (!built) {
        return 0;
    }
    guard.Call("Stop", [this] {
        plugin->Stop();
        rendererFilter->Stop();
    });
    DisconnectAll();
    connected = false;
    return 0;
}

void StreamGraph::RenderBlock(const double* input, double* output, int32_t frameCount) noexcept
{
    if (!built || frameCount < 0 || guard.Faulted()) {
        return;
    }
    const int32_t inValues = stereoIn ? 2 * frameCount : frameCount;
    const int32_t outValues = stereoOut ? 2 * frameCount : frameCount;
    if (inValues > kScratchValues || outValues > kScratchValues) {
        return;  // more than the scratches hold; the caller slices its blocks
    }
    for (int32_t i = 0; i < inValues; ++i) {
        inputScratch[i] = static_cast<float>(input[i]);
    }

    ComPtr<IMemInputPin> receiver;
    IPin* const in = pluginIn.Get();
    if (FAILED(guard.Value("QueryInterface", E_FAIL, [&] { return QueryInto(in, IID_IMemInputPin, receiver); }))) {
        return;
    }
    source->SetReceiver(receiver.Get());
    std::memset(outputScratch, 0, sizeof(float) * static_cast<size_t>(outValues));
    renderer->SetTarget(outputScratch, stereoOut ? 2 : 1, frameCount);
    source->DeliverBlock(inputScratch, frameCount);
    // A plug-in that delivers after this step writes nowhere.
    renderer->ClearTarget();
    source->SetReceiver(nullptr);
    guard.Release(receiver);

    for (int32_t i = 0; i < outValues; ++i) {
        output[i] = static_cast<double>(outputScratch[i]);
    }
}

void StreamGraph::Teardown() noexcept
{
    built = false;
    if (graphBuilder && !guard.Faulted()) {
        if (plugin) guard.Call("RemoveFilter", [this] { graphBuilder->RemoveFilter(plugin.Get()); });
        if (rendererFilter) guard.Call("RemoveFilter", [this] { graphBuilder->RemoveFilter(rendererFilter.Get()); });
        if (sourceFilter) guard.Call("RemoveFilter", [this] { graphBuilder->RemoveFilter(sourceFilter.Get()); });
        guard.Call("Abort", [this] { graphBuilder->Abort(); });
    } else if (graphBuilder) {
        // A faulted plug-in is only let go: the graph manager removes it as it
        // is released. It cannot remove a running filter, and retries that
        // for ever, so this one stop is all the plug-in is asked first.
        guard.Cleanup("Stop", [this] {
            if (plugin) plugin->Stop();
            if (rendererFilter) rendererFilter->Stop();
        });
    }
    // Every reference given back under the guard, which leaves the rest, the
    // graph manager included, after a fault in one.
    guard.Release(graphBuilder);
    guard.Release(sourceOut);
    guard.Release(pluginIn);
    guard.Release(pluginOut);
    guard.Release(rendererIn);
    guard.Release(plugin);
    // Our own reference on each endpoint is the last: releasing it ends it,
    // which gives back what its pin still holds of the plug-in.
    renderer = nullptr;
    guard.Release(rendererFilter);
    source = nullptr;
    guard.Release(sourceFilter);
}

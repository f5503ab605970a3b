// The two endpoints around a plug-in-shaped filter in Wine's filter graph
// manager, as the stream graph links and drives them.
#include <gtest/gtest.h>

#include "ComTesting.h"
#include <vfwmsgs.h>

#include <vector>

#include "PassThroughFilter.h"
#include "endpoints/CaptureRenderer.h"
#include "endpoints/SourceFilter.h"

namespace {

// Sends the same stereo block through source, negating plug-in and renderer three times, setting
// the receiver and the target before each delivery and taking both back after it. The output is
// compared with the negated input. What follows checks that no write lands outside that window and
// that no reference is left after teardown.
TEST(EndpointChain, BlockReachesTheTargetWithinDeliverBlock)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ASSERT_TRUE(graph);
    HRESULT hr = E_FAIL;
    SourceFilter* source = SourceFilter::Create(nullptr, &hr);
    CaptureRenderer* renderer = CaptureRenderer::Create(nullptr, &hr);
    auto* plugin = new PassThroughFilter;
    ASSERT_TRUE(source && renderer);
    // These extra references keep the three filters alive after the graph lets go of them, so
    // their counts can still be read at the end.
    ComPtr<IBaseFilter> sourceRef(source, kAddRef), rendererRef(renderer, kAddRef), pluginRef(plugin, kAddRef);
    plugin->transform = [](float v) { return -v; };

    ASSERT_EQ(S_OK, graph->AddFilter(plugin, L"filter"));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer, L"renderer"));
    ASSERT_EQ(S_OK, graph->AddFilter(source, L"source"));
    ComPtr<IPin> sourceOut, pluginIn, pluginOut, rendererIn;
    source->FindPin(L"1", sourceOut.Put());
    plugin->FindPin(L"In", pluginIn.Put());
    plugin->FindPin(L"Out", pluginOut.Put());
    renderer->FindPin(L"In", rendererIn.Put());
    ASSERT_TRUE(sourceOut && pluginIn && pluginOut && rendererIn);

    FloatAudioType stereo(2);
    ASSERT_EQ(S_OK, sourceOut->Connect(pluginIn.Get(), stereo.Get()));
    renderer->SetChannelCount(true);
    ASSERT_EQ(S_OK, pluginOut->Connect(rendererIn.Get(), stereo.Get()));
    // Only the plug-in and the renderer are run. The source needs no Run call here, because
    // DeliverBlock drives it directly.
    ASSERT_EQ(S_OK, plugin->Run(0));
    ASSERT_EQ(S_OK, renderer->Run(0));

    ComPtr<IMemInputPin> receiver;
    ASSERT_EQ(S_OK, pluginIn.As(IID_IMemInputPin, receiver));
    std::vector<float> input(512), output(512, 0.0f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i) / 512.0f;
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        source->SetReceiver(receiver.Get());
        // The target is 2 channels by 256 frames, which makes the 512 values WrittenCount must
        // report.
        renderer->SetTarget(output.data(), 2, 256);
        EXPECT_EQ(S_OK, source->DeliverBlock(input.data(), 256));
        EXPECT_EQ(512, renderer->WrittenCount());
        renderer->ClearTarget();
        source->SetReceiver(nullptr);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(-input[i], output[i]) << "value " << i;
        EXPECT_EQ(S_OK, plugin->lastDeliverResult);
    }
    // One delivery per step gives 3. The check stands before the late delivery below, which could
    // raise the count.
    EXPECT_EQ(3, plugin->delivered);

    // A late delivery after the step writes nothing.
    std::fill(output.begin(), output.end(), 7.0f);
    // The renderer's target was cleared in the last step, so only the source's receiver is set
    // again. A write would replace the 7.0 in output[0] with the negated input[0], which is zero.
    source->SetReceiver(receiver.Get());
    source->DeliverBlock(input.data(), 256);
    EXPECT_EQ(7.0f, output[0]);
    source->SetReceiver(nullptr);

    // Teardown as the stream graph does it.
    plugin->Stop();
    renderer->Stop();
    // Disconnect ends only the side it is called on, so both pins of both links get the call.
    for (IPin* pin : {sourceOut.Get(), pluginIn.Get(), pluginOut.Get(), rendererIn.Get()}) {
        EXPECT_EQ(S_OK, pin->Disconnect());
    }
    // The pin and receiver references must go before the counts are read, since an interface still
    // held here would show up as an extra reference on its filter.
    receiver.Reset();
    sourceOut.Reset();
    pluginIn.Reset();
    pluginOut.Reset();
    rendererIn.Reset();
    graph->RemoveFilter(plugin);
    graph->RemoveFilter(renderer);
    graph->RemoveFilter(source);
    graph->Abort();
    graph.Reset();
    // The one reference left is the ComPtr's own. Detach then hands it over, so the explicit
    // Release is the last one and must return 0.
    EXPECT_EQ(1u, RefCount(source));
    EXPECT_EQ(1u, RefCount(renderer));
    EXPECT_EQ(1u, RefCount(plugin));
    EXPECT_EQ(0u, sourceRef.Detach()->Release());
    EXPECT_EQ(0u, rendererRef.Detach()->Release());
    EXPECT_EQ(0u, pluginRef.Detach()->Release());
}

} // namespace

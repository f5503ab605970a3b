// CBaseRenderer: when it renders, how a pause holds the deliverer, and the
// end of stream reported to Wine's filter graph manager.
#include <gtest/gtest.h>

#include "ComTesting.h"
#include <control.h>
#include <evcode.h>
#include <vfwmsgs.h>

#include "PassThroughFilter.h"
#include "SinkRenderer.h"

namespace {

struct Delivery {
    IMemInputPin* pin;
    IMediaSample* sample;
    HRESULT result = E_PENDING;
};

DWORD WINAPI Deliver(void* context)
{
    auto* delivery = static_cast<Delivery*>(context);
    delivery->result = delivery->pin->Receive(delivery->sample);
    return 0;
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        graph = MakeGraph();
        ASSERT_TRUE(graph);
        rendererRef = SinkRenderer::Create(&renderer);
        ASSERT_TRUE(rendererRef);
        upstream = new PassThroughFilter;
        upstreamRef = ComPtr<IBaseFilter>(upstream, kAddRef);
        ASSERT_EQ(S_OK, graph->AddFilter(renderer, L"renderer"));
        ASSERT_EQ(S_OK, graph->AddFilter(upstream, L"filter"));
        ASSERT_EQ(S_OK, renderer->FindPin(L"In", in.Put()));
        ASSERT_EQ(S_OK, in.As(IID_IMemInputPin, input));
        FloatAudioType audio(2);
        ASSERT_EQ(S_OK, upstream->Output()->Connect(in.Get(), audio.Get()));
        allocator = MakeMemoryAllocator();
        ALLOCATOR_PROPERTIES request = {1, 64, 1, 0}, granted;
        allocator->SetProperties(&request, &granted);
        allocator->Commit();
        IMediaSample* raw = nullptr;
        ASSERT_EQ(S_OK, allocator->GetBuffer(&raw, nullptr, nullptr, 0));
        sample = ComPtr<IMediaSample>(raw, kAdoptRef);
    }
    void TearDown() override
    {
        renderer->Stop();
        sample.Reset();
        allocator->Decommit();
        allocator.Reset();
        input.Reset();
        in.Reset();
        graph.Reset();
        EXPECT_EQ(0u, rendererRef.Detach()->Release());
        EXPECT_EQ(0u, upstreamRef.Detach()->Release());
    }

    // Starts a delivery on its own thread; true once it has returned.
    HANDLE Start(Delivery& delivery)
    {
        delivery = Delivery{input.Get(), sample.Get()};
        return CreateThread(nullptr, 0, Deliver, &delivery, 0, nullptr);
    }

    ComPtr<IGraphBuilder> graph;
    SinkRenderer* renderer = nullptr;  // kept alive by rendererRef
    PassThroughFilter* upstream = nullptr;
    ComPtr<IBaseFilter> rendererRef, upstreamRef;
    ComPtr<IPin> in;
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
    ComPtr<IMediaSample> sample;
};

TEST_F(RendererTest, RunningRendersOnTheDeliveringThread)
{
    EXPECT_EQ(E_FAIL, input->Receive(sample.Get()));
    EXPECT_EQ(0, renderer->samples);
    ASSERT_EQ(S_OK, renderer->Run(0));
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    EXPECT_EQ(1, renderer->samples);
    EXPECT_EQ(0, renderer->foreignThreadSamples) << "rendered on the thread that called Receive";
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    EXPECT_EQ(2, renderer->samples);
}

TEST_F(RendererTest, PauseHoldsTheDelivererUntilRunOrStop)
{
    struct Case {
        const char* name;
        bool run;
        int rendered;
    };
    for (const Case& c : {Case{"run", true, 1}, Case{"stop", false, 0}}) {
        SCOPED_TRACE(c.name);
        renderer->samples = 0;
        ASSERT_EQ(S_OK, renderer->Pause());
        Delivery delivery{nullptr, nullptr};
        HANDLE thread = Start(delivery);
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 200)) << "held while paused";
        EXPECT_EQ(0, renderer->samples);
        if (c.run) {
            renderer->Run(0);
        } else {
            renderer->Stop();
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
        CloseHandle(thread);
        EXPECT_EQ(S_OK, delivery.result);
        EXPECT_EQ(c.rendered, renderer->samples);
        renderer->Stop();
    }
}

TEST_F(RendererTest, EndOfStreamCompletesTheStream)
{
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(S_OK, graph.As(IID_IMediaEvent, events));
    // The manager counts renderers only when it runs the graph itself.
    events->CancelDefaultHandling(EC_COMPLETE);

    EXPECT_EQ(VFW_E_WRONG_STATE, in->EndOfStream()) << "stopped";
    ASSERT_EQ(S_OK, renderer->Run(0));
    EXPECT_EQ(S_OK, in->EndOfStream());
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    ASSERT_EQ(S_OK, events->GetEvent(&code, &param1, &param2, 1000));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_OK, static_cast<HRESULT>(param1));
    events->FreeEventParams(code, param1, param2);
    EXPECT_EQ(E_UNEXPECTED, input->Receive(sample.Get())) << "nothing after the end";
    EXPECT_EQ(0, renderer->samples);

    // A stop starts a new stream.
    renderer->Stop();
    renderer->Run(0);
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    EXPECT_EQ(1, renderer->samples);
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &param1, &param2, 0)) << "one EC_COMPLETE per end";
}

TEST_F(RendererTest, FlushReleasesAPausedDeliverer)
{
    ASSERT_EQ(S_OK, renderer->Pause());
    Delivery delivery{nullptr, nullptr};
    HANDLE thread = Start(delivery);
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 100));
    EXPECT_EQ(S_OK, in->BeginFlush());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    CloseHandle(thread);
    EXPECT_EQ(0, renderer->samples);
    EXPECT_EQ(E_FAIL, input->Receive(sample.Get())) << "flushing";
    EXPECT_EQ(S_OK, in->EndFlush());
    renderer->Run(0);
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    EXPECT_EQ(1, renderer->samples);
}

} // namespace

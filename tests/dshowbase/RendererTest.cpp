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

// A released deliverer returns at once; only one held for ever reaches this,
// however busy the machine.
constexpr DWORD kReleasedMs = 60000;

// Lives on the test's stack while another thread writes result into it, so the test has to see
// that thread end before it reads result or returns. The pointers are borrowed from the fixture,
// and E_PENDING stays in result until Receive has come back.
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
        graph_ = MakeGraph();
        ASSERT_TRUE(graph_);
        rendererRef_ = SinkRenderer::Create(&renderer_);
        ASSERT_TRUE(rendererRef_);
        upstream_ = new PassThroughFilter;
        // kAddRef adds a reference instead of taking one over, and TearDown expects it to be the
        // last, so a new filter has to start at a count of zero.
        upstreamRef_ = ComPtr<IBaseFilter>(upstream_, kAddRef);
        ASSERT_EQ(S_OK, graph_->AddFilter(renderer_, L"renderer"));
        ASSERT_EQ(S_OK, graph_->AddFilter(upstream_, L"filter"));
        ASSERT_EQ(S_OK, renderer_->FindPin(L"In", in_.Put()));
        ASSERT_EQ(S_OK, in_.As(IID_IMemInputPin, input_));
        FloatAudioType audio(2);
        ASSERT_EQ(S_OK, upstream_->Output()->Connect(in_.Get(), audio.Get()));
        allocator_ = MakeMemoryAllocator();
        // One buffer of 64 bytes. sample_ takes it below and keeps it until TearDown, so a second
        // GetBuffer without flags would wait for ever.
        ALLOCATOR_PROPERTIES request = {1, 64, 1, 0}, granted;
        allocator_->SetProperties(&request, &granted);
        allocator_->Commit();
        IMediaSample* raw = nullptr;
        ASSERT_EQ(S_OK, allocator_->GetBuffer(&raw, nullptr, nullptr, 0));
        sample_ = ComPtr<IMediaSample>(raw, kAdoptRef);
    }
    void TearDown() override
    {
        renderer_->Stop();
        // The buffer goes back before Decommit, which can free the memory only once no sample is
        // out.
        sample_.Reset();
        allocator_->Decommit();
        allocator_.Reset();
        input_.Reset();
        in_.Reset();
        // The graph holds references to both filters, so it has to go before the counts are
        // checked. Detach empties the pointer, and its destructor then has nothing to release a
        // second time.
        graph_.Reset();
        EXPECT_EQ(0u, rendererRef_.Detach()->Release());
        EXPECT_EQ(0u, upstreamRef_.Detach()->Release());
    }

    // Starts a delivery on its own thread; true once it has returned.
    HANDLE Start(Delivery& delivery)
    {
        // Filled before the thread is created, since Deliver reads it at once. The caller waits on
        // the handle and closes it.
        delivery = Delivery{input_.Get(), sample_.Get()};
        return CreateThread(nullptr, 0, Deliver, &delivery, 0, nullptr);
    }

    ComPtr<IGraphBuilder> graph_;
    SinkRenderer* renderer_ = nullptr;  // kept alive by rendererRef
    PassThroughFilter* upstream_ = nullptr;
    ComPtr<IBaseFilter> rendererRef_, upstreamRef_;
    ComPtr<IPin> in_;
    ComPtr<IMemInputPin> input_;
    ComPtr<IMemAllocator> allocator_;
    ComPtr<IMediaSample> sample_;
};

TEST_F(RendererTest, RunningRendersOnTheDeliveringThread)
{
    EXPECT_EQ(E_FAIL, input_->Receive(sample_.Get()));
    EXPECT_EQ(0, renderer_->samples);
    ASSERT_EQ(S_OK, renderer_->Run(0));
    EXPECT_EQ(S_OK, input_->Receive(sample_.Get()));
    EXPECT_EQ(1, renderer_->samples);
    EXPECT_EQ(0, renderer_->foreignThreadSamples) << "rendered on the thread that called Receive";
    EXPECT_EQ(S_OK, input_->Receive(sample_.Get()));
    EXPECT_EQ(2, renderer_->samples);
}

TEST_F(RendererTest, PauseHoldsTheDelivererUntilRunOrStop)
{
    struct Case {
        const char* name;
        bool run;
        int rendered;
    };
    // Receive answers S_OK either way, so the sample count tells the cases apart: Run renders the
    // held sample and gives 1, Stop drops it and gives 0.
    for (const Case& c : {Case{"run", true, 1}, Case{"stop", false, 0}}) {
        SCOPED_TRACE(c.name);
        renderer_->samples = 0;
        ASSERT_EQ(S_OK, renderer_->Pause());
        Delivery delivery{nullptr, nullptr};
        HANDLE thread = Start(delivery);
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 200)) << "held while paused";
        EXPECT_EQ(0, renderer_->samples);
        if (c.run) {
            renderer_->Run(0);
        } else {
            renderer_->Stop();
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kReleasedMs));
        CloseHandle(thread);
        EXPECT_EQ(S_OK, delivery.result);
        EXPECT_EQ(c.rendered, renderer_->samples);
        // After the run case this stops the renderer, so that the next Pause starts from the
        // stopped state again; after the stop case it is a repeat.
        renderer_->Stop();
    }
}

TEST_F(RendererTest, EndOfStreamCompletesTheStream)
{
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(S_OK, graph_.As(IID_IMediaEvent, events));
    // The manager counts renderers only when it runs the graph itself.
    events->CancelDefaultHandling(EC_COMPLETE);

    EXPECT_EQ(VFW_E_WRONG_STATE, in_->EndOfStream()) << "stopped";
    ASSERT_EQ(S_OK, renderer_->Run(0));
    EXPECT_EQ(S_OK, in_->EndOfStream());
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    ASSERT_EQ(S_OK, events->GetEvent(&code, &param1, &param2, 1000));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_OK, static_cast<HRESULT>(param1));
    events->FreeEventParams(code, param1, param2);
    EXPECT_EQ(E_UNEXPECTED, input_->Receive(sample_.Get())) << "nothing after the end";
    EXPECT_EQ(0, renderer_->samples);

    // A stop starts a new stream.
    renderer_->Stop();
    renderer_->Run(0);
    EXPECT_EQ(S_OK, input_->Receive(sample_.Get()));
    EXPECT_EQ(1, renderer_->samples);
    // A timeout of 0 asks without waiting, and E_ABORT means no event was queued: the second run
    // has not signalled an end it never received.
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &param1, &param2, 0)) << "one EC_COMPLETE per end";
}

TEST_F(RendererTest, FlushReleasesAPausedDeliverer)
{
    ASSERT_EQ(S_OK, renderer_->Pause());
    Delivery delivery{nullptr, nullptr};
    HANDLE thread = Start(delivery);
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 100));
    // Called on the test's thread while the other is still inside Receive. The flush has to free
    // that thread without rendering its sample, and it leaves the renderer paused, so a Run
    // follows EndFlush before the next sample goes through.
    EXPECT_EQ(S_OK, in_->BeginFlush());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kReleasedMs));
    CloseHandle(thread);
    EXPECT_EQ(0, renderer_->samples);
    EXPECT_EQ(E_FAIL, input_->Receive(sample_.Get())) << "flushing";
    EXPECT_EQ(S_OK, in_->EndFlush());
    renderer_->Run(0);
    EXPECT_EQ(S_OK, input_->Receive(sample_.Get()));
    EXPECT_EQ(1, renderer_->samples);
}

} // namespace

// CaptureRenderer: what its rendering copies into the target, its one pin and
// its states, with samples from Wine's memory allocator and our own sample.
#include <gtest/gtest.h>

#include "ComTesting.h"
#include <vfwmsgs.h>

#include <vector>

#include "BoundedCall.h"
#include "PassThroughFilter.h"
#include "ShortAllocator.h"
#include "endpoints/CaptureRenderer.h"
#include "endpoints/HostBufferSample.h"

namespace {

// A sample that claims more data than its buffer holds.
class OverclaimingSample : public HostBufferSample {
public:
    OverclaimingSample(BYTE* buffer, LONG size, LONG claimed)
        : HostBufferSample(L"", nullptr, buffer, size), claimed_(claimed)
    {
    }
    // Just the length is overridden. The pointer and the size still come from the base class, so
    // the renderer meets a length that disagrees with the buffer.
    LONG STDMETHODCALLTYPE GetActualDataLength() noexcept override { return claimed_; }

private:
    LONG claimed_;
};

class CaptureRendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRESULT hr = E_FAIL;
        renderer_ = CaptureRenderer::Create(nullptr, &hr);
        ASSERT_NE(nullptr, renderer_);
        EXPECT_EQ(S_OK, hr);
        rendererRef_ = ComPtr<IBaseFilter>(renderer_, kAddRef);
        // The source runs 1, 2, 3 up to 2048. No value equals the -1 that the targets are filled
        // with, so a copied value can be told from an untouched one.
        for (size_t i = 0; i < source_.size(); ++i)
            source_[i] = static_cast<float>(i + 1);
    }
    // References to the pin count on the filter too, so a test has to have dropped its pins and
    // graph by now for this release to be the last.
    void TearDown() override { EXPECT_EQ(0u, rendererRef_.Detach()->Release()); }

    // A sample of our own over the test's source values.
    ComPtr<IMediaSample> SampleOf(LONG size, LONG actual)
    {
        // The sample's buffer is source_ itself, 2048 floats or 8192 bytes, so size must not
        // exceed that, and the sample must not be read after the fixture has gone.
        auto* sample = new HostBufferSample(L"", nullptr, reinterpret_cast<BYTE*>(source_.data()), size);
        ComPtr<IMediaSample> ref(sample, kAddRef);
        sample->SetActualDataLength(actual);
        return ref;
    }

    CaptureRenderer* renderer_ = nullptr;
    ComPtr<IBaseFilter> rendererRef_;
    std::vector<float> source_ = std::vector<float>(2048);
};

TEST_F(CaptureRendererTest, RenderingAppendsUpToTheCapacity)
{
    struct Case {
        const char* name;
        int32_t channels, frames;
        std::vector<LONG> samples; // bytes of each sample, buffer and length alike
        int32_t written;
        std::vector<int32_t> startOfEach; // value index where each sample's first value lands
    };
    // The room is channels times frames, counted in float values of 4 bytes. In the overflow case
    // 1 times 300 gives 300: the first 1024 bytes fill values 0 to 255, and of the next 256 values
    // 44 still fit. Six bytes make one whole value, and the two bytes left over are dropped.
    const Case cases[] = {
        {"one full sample", 2, 256, {2048}, 512, {0}},
        {"two halves in a row", 2, 256, {1024, 1024}, 512, {0, 256}},
        {"too much for the target", 2, 256, {4096}, 512, {0}},
        {"overflow across samples", 1, 300, {1024, 1024}, 300, {0, 256}},
        {"six bytes, one value", 2, 256, {6}, 1, {0}},
        {"three bytes, nothing", 2, 256, {3}, 0, {}},
        {"mono", 1, 10, {16}, 4, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Longer than the largest capacity in the table, 512 values, so that a write past the end
        // lands in memory the test owns and shows up in the last loop.
        std::vector<float> target(1200, -1.0f);
        renderer_->SetTarget(target.data(), c.channels, c.frames);
        for (LONG bytes : c.samples) {
            // Called directly, without graph or state. A sample that is cut short or finds no room
            // still gets S_OK, so an overflow does not look like an error to the deliverer.
            EXPECT_EQ(S_OK, renderer_->DoRenderSample(SampleOf(bytes, bytes).Get()));
        }
        EXPECT_EQ(c.written, renderer_->WrittenCount());
        for (size_t s = 0; s < c.startOfEach.size(); ++s) {
            // Each sample starts again at the beginning of source_, so its first value is 1
            // wherever it lands. Had the second sample overwritten the first, value 256 would
            // still be -1.
            if (c.startOfEach[s] < c.written) {
                EXPECT_EQ(1.0f, target[c.startOfEach[s]]) << "sample " << s;
            }
        }
        for (int32_t i = c.written; i < 1200; ++i)
            ASSERT_EQ(-1.0f, target[i]) << "value " << i << " is beyond";
    }
}

TEST_F(CaptureRendererTest, SamplesWithNothingToCopyWriteNothing)
{
    std::vector<float> target(512, -1.0f);
    struct Case {
        const char* name;
        LONG size, actual;
    };
    const Case cases[] = {{"zero length", 2048, 0}, {"zero size", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row with a count of zero, so a row cannot pass or fail on what the one
        // before it wrote.
        renderer_->SetTarget(target.data(), 2, 256);
        EXPECT_EQ(S_OK, renderer_->DoRenderSample(SampleOf(c.size, c.actual).Get()));
        EXPECT_EQ(0, renderer_->WrittenCount());
    }
    // A null buffer of no size must be passed over as well, before anything is read through the
    // pointer. The check of target[0] below covers all three samples.
    auto* detached = new HostBufferSample(L"", nullptr, nullptr, 0);
    ComPtr<IMediaSample> none(detached, kAddRef);
    EXPECT_EQ(S_OK, renderer_->DoRenderSample(none.Get()));
    EXPECT_EQ(-1.0f, target[0]);
}

TEST_F(CaptureRendererTest, ReadsNoFurtherThanTheSamplesBuffer)
{
    std::vector<float> target(512, -1.0f);
    renderer_->SetTarget(target.data(), 2, 256);
    // The buffer holds 8 bytes, or 2 values. A claim of 4096 bytes would be 1024 values, far past
    // its end, and -4 is no length at all. Both have to end at 2 values: the large claim is cut to
    // the buffer, and the negative one counts as the whole buffer.
    for (LONG claimed : {LONG(4096), LONG(-4)}) {
        SCOPED_TRACE(claimed);
        auto* liar = new OverclaimingSample(reinterpret_cast<BYTE*>(source_.data()), 8, claimed);
        ComPtr<IMediaSample> ref(liar, kAddRef);
        renderer_->SetTarget(target.data(), 2, 256);
        EXPECT_EQ(S_OK, renderer_->DoRenderSample(ref.Get()));
        EXPECT_EQ(2, renderer_->WrittenCount());
    }
}

TEST_F(CaptureRendererTest, WritesOnlyWithATarget)
{
    std::vector<float> target(512, -1.0f);
    // Without a target the sample is still accepted; it is just not copied.
    EXPECT_EQ(S_OK, renderer_->DoRenderSample(SampleOf(2048, 2048).Get()));
    EXPECT_EQ(0, renderer_->WrittenCount()) << "before any target";

    renderer_->SetTarget(target.data(), 2, 256);
    renderer_->DoRenderSample(SampleOf(2048, 2048).Get());
    EXPECT_EQ(512, renderer_->WrittenCount());
    // The same arguments as before, so it is the call itself that resets the count and not a
    // change of target.
    renderer_->SetTarget(target.data(), 2, 256);
    EXPECT_EQ(0, renderer_->WrittenCount()) << "a new step starts empty";

    // Filled with -1 again because the rendering above has written here; otherwise a write through
    // the forgotten pointer would leave the same values and go unnoticed.
    std::fill(target.begin(), target.end(), -1.0f);
    renderer_->ClearTarget();
    renderer_->DoRenderSample(SampleOf(2048, 2048).Get());
    renderer_->SetTarget(nullptr, 2, 256);
    renderer_->DoRenderSample(SampleOf(2048, 2048).Get());
    EXPECT_EQ(0, renderer_->WrittenCount());
    EXPECT_EQ(-1.0f, target[0]) << "a forgotten target is not written";

    // The product of -2 and -256 is 512, which looks like a valid capacity. The signs have to be
    // checked before the multiplication, or the renderer would write 512 values.
    renderer_->SetTarget(target.data(), -2, -256);
    renderer_->DoRenderSample(SampleOf(2048, 2048).Get());
    EXPECT_EQ(0, renderer_->WrittenCount()) << "negative counts give no room";
}

TEST_F(CaptureRendererTest, ChannelCount)
{
    EXPECT_EQ(0, renderer_->ChannelCount());
    // The argument is a yes or no, not a number: true gives two channels and false gives one.
    renderer_->SetChannelCount(true);
    EXPECT_EQ(2, renderer_->ChannelCount());
    renderer_->SetChannelCount(false);
    EXPECT_EQ(1, renderer_->ChannelCount());
    float target[4];
    // The channel count in force here is 1, so the 2 expected below can come from SetTarget alone.
    // Nothing is rendered, so the array needs no values.
    renderer_->SetTarget(target, 2, 2);
    EXPECT_EQ(2, renderer_->ChannelCount());
}

TEST_F(CaptureRendererTest, OnePinNamedIn)
{
    ComPtr<IPin> pin;
    ASSERT_EQ(S_OK, renderer_->FindPin(L"In", pin.Put()));
    // The name is matched exactly: another case, a number or a longer word is not found, and the
    // caller's pointer stays empty.
    for (const wchar_t* other : {L"in", L"1", L"Input", L""}) {
        ComPtr<IPin> none;
        EXPECT_EQ(VFW_E_NOT_FOUND, renderer_->FindPin(other, none.Put())) << other;
        EXPECT_FALSE(none);
    }
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    EXPECT_EQ(PINDIR_INPUT, direction);
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, pin->QueryId(&id));
    EXPECT_STREQ(L"In", id);
    CoTaskMemFree(id);

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, renderer_->EnumPins(pins.Put()));
    IPin* got[2] = {};
    ULONG fetched = 0;
    // Room for two is offered, so that fetched being 1 shows there is no second pin.
    pins->Next(2, got, &fetched);
    ASSERT_EQ(1u, fetched);
    // Next hands over a counted reference, which is adopted here and not added to. The comparison
    // then shows that the enumerator and FindPin give out the same pin object.
    ComPtr<IPin> only(got[0], kAdoptRef);
    EXPECT_EQ(pin, only);
    ComPtr<IMemInputPin> input;
    EXPECT_EQ(S_OK, pin.As(IID_IMemInputPin, input));
    // It never waits in Receive, so an output queue upstream delivers at once.
    EXPECT_EQ(S_FALSE, input->ReceiveCanBlock());
    // Ours, the enumerator's, and three pin references counted on the filter.
    EXPECT_EQ(5u, RefCount(renderer_));
    pins.Reset();
    only.Reset();
    input.Reset();
    pin.Reset();
    EXPECT_EQ(1u, RefCount(renderer_));
}

TEST_F(CaptureRendererTest, AcceptsEveryType)
{
    ComPtr<IPin> pin;
    ASSERT_EQ(S_OK, renderer_->FindPin(L"In", pin.Put()));
    AM_MEDIA_TYPE video = {};
    video.majortype = MEDIATYPE_Video;
    video.formattype = FORMAT_VideoInfo;
    AM_MEDIA_TYPE empty = {};
    FloatAudioType mono(1);
    // The video type names FORMAT_VideoInfo but carries no format block, and the second type is
    // all zero, so acceptance cannot depend on a format being there to read.
    const AM_MEDIA_TYPE* types[] = {&video, &empty, mono.Get()};
    for (const AM_MEDIA_TYPE* type : types)
        EXPECT_EQ(S_OK, pin->QueryAccept(type));
}

// The renderer as it runs in the graph: upstream output pin, Run(0), no clock.
TEST_F(CaptureRendererTest, RendersWithinReceiveWhileRunningOrPausedAndNeverWaits)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ASSERT_TRUE(graph);
    auto* upstream = new PassThroughFilter;
    ComPtr<IBaseFilter> upstreamRef(upstream, kAddRef);
    ASSERT_EQ(S_OK, graph->AddFilter(renderer_, L"renderer"));
    ASSERT_EQ(S_OK, graph->AddFilter(upstream, L"filter"));
    ComPtr<IPin> in;
    renderer_->FindPin(L"In", in.Put());
    FloatAudioType stereo(2);
    ASSERT_EQ(S_OK, upstream->Output()->Connect(in.Get(), stereo.Get()));
    ComPtr<IMemInputPin> input;
    in.As(IID_IMemInputPin, input);

    // A sample that changes type to mono on the way: still accepted, copied as it comes.
    FloatAudioType mono(1);
    ComPtr<IMediaSample> sample = SampleOf(64, 64);
    sample->SetMediaType(&mono.Type());
    std::vector<float> target(512, -1.0f);
    renderer_->SetTarget(target.data(), 2, 256);

    EXPECT_EQ(E_FAIL, input->Receive(sample.Get())) << "stopped";
    EXPECT_EQ(0, renderer_->WrittenCount());
    ASSERT_EQ(S_OK, renderer_->Run(0));
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    // 64 bytes are 16 values. The target is set once for the whole test, so the count adds up: 0
    // while stopped, 16 after this delivery and 32 after the one made while paused.
    EXPECT_EQ(16, renderer_->WrittenCount()) << "rendered before Receive returned";
    EXPECT_EQ(1.0f, target[0]);
    EXPECT_EQ(VFW_E_NOT_STOPPED, in->Disconnect());
    // Paused by the graph manager (a plug-in asked it), never by the
    // adapter: the delivery is not held, as it would be on the very thread
    // that would run the renderer again.
    ASSERT_EQ(S_OK, renderer_->Pause());
    HRESULT whilePaused = E_FAIL;
    // Run under a time limit, so that a Receive that did wait would fail the test and not hang it.
    // The assertion also keeps whilePaused from being read before the call has finished.
    ASSERT_TRUE(CallWithin(20000, "a paused renderer's Receive", [&] { whilePaused = input->Receive(sample.Get()); }));
    EXPECT_EQ(S_OK, whilePaused);
    EXPECT_EQ(32, renderer_->WrittenCount());
    renderer_->Stop();
    EXPECT_EQ(E_FAIL, input->Receive(sample.Get()));
    EXPECT_EQ(32, renderer_->WrittenCount());

    // Each pin gives up its own half of the connection, so both are told. The pins, the sample and
    // the graph are then released before the counts are read, as they may hold references of their
    // own.
    EXPECT_EQ(S_OK, upstream->Output()->Disconnect());
    EXPECT_EQ(S_OK, in->Disconnect());
    input.Reset();
    in.Reset();
    sample.Reset();
    graph.Reset();
    EXPECT_EQ(1u, RefCount(upstream));
    EXPECT_EQ(1u, RefCount(renderer_));
    EXPECT_EQ(0u, upstreamRef.Detach()->Release());
}

// A plug-in's output pin asks the renderer's pin for an allocator first: it
// gets one of the pin's own, not the standard memory allocator, and its
// buffers arrive as they were filled.
TEST_F(CaptureRendererTest, OffersAnAllocatorOfItsOwnToTheUpstreamPin)
{
    // Were the standard allocator made now, it would be this one.
    ComPtr<IMemAllocator> standard = MakeMemoryAllocator();
    ASSERT_TRUE(standard);
    // While this class object is registered, creating the standard allocator by its class id
    // yields the known object in standard. That makes the comparison with the offered one below
    // tell whether the pin made its own.
    SingleAllocatorFactory factory(standard.Get());
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_MemoryAllocator, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &cookie));
    ComPtr<IPin> in;
    renderer_->FindPin(L"In", in.Put());
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(S_OK, in.As(IID_IMemInputPin, input));
    auto* upstream = new PassThroughFilter;
    ComPtr<IBaseFilter> upstreamRef(upstream, kAddRef);
    upstream->bufferBytes = 2048;
    FloatAudioType stereo(2);
    ASSERT_EQ(S_OK, upstream->Output()->Connect(in.Get(), stereo.Get()));
    // Connect has settled on an allocator by now, so the registration has done its work. It must
    // not outlast factory, which is a local object.
    CoRevokeClassObject(cookie);

    ComPtr<IMemAllocator> offered;
    ASSERT_EQ(S_OK, input->GetAllocator(offered.Put()));
    ASSERT_TRUE(offered);
    EXPECT_NE(standard, offered);
    EXPECT_EQ(offered.Get(), upstream->Output()->Allocator()) << "the upstream pin took it";
    ComPtr<IMemAllocator> again;
    input->GetAllocator(again.Put());
    EXPECT_EQ(offered, again) << "one allocator for the connection";

    // The renderer runs first, so that it is ready to receive before the upstream filter can
    // deliver.
    ASSERT_EQ(S_OK, renderer_->Run(0));
    ASSERT_EQ(S_OK, upstream->Run(0));
    std::vector<float> target(1024, -1.0f);
    // A stereo frame is 8 bytes, so 256 frames are 2048 bytes and fill the buffer exactly. One
    // frame gives 2 values and 100 frames give 200, which shows that the length set on the sample
    // decides and not the buffer's size.
    for (LONG frames : {LONG(256), LONG(1), LONG(100)}) {
        SCOPED_TRACE(frames);
        renderer_->SetTarget(target.data(), 2, 256);
        IMediaSample* raw = nullptr;
        ASSERT_EQ(S_OK, upstream->Output()->GetDeliveryBuffer(&raw, nullptr, nullptr, 0));
        // Adopted, so the buffer goes back to the allocator at the end of each round and can be
        // handed out again.
        ComPtr<IMediaSample> sample(raw, kAdoptRef);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        auto* values = reinterpret_cast<float*>(data);
        // Subtracting the frame count makes the values differ between rounds: the first is -256,
        // then -1, then -100. Values left in the target by an earlier round would not match.
        for (LONG i = 0; i < 2 * frames; ++i) values[i] = static_cast<float>(i) / 3.0f - static_cast<float>(frames);
        sample->SetActualDataLength(frames * 8);
        EXPECT_EQ(S_OK, upstream->Output()->Deliver(sample.Get()));
        ASSERT_EQ(2 * frames, renderer_->WrittenCount());
        for (LONG i = 0; i < 2 * frames; ++i) {
            ASSERT_EQ(static_cast<float>(i) / 3.0f - static_cast<float>(frames), target[static_cast<size_t>(i)]) << i;
        }
    }
    upstream->Stop();
    renderer_->Stop();
    EXPECT_EQ(S_OK, upstream->Output()->Disconnect());
    EXPECT_EQ(S_OK, in->Disconnect());

    // The next connection gets a new one; an allocator the peer brings replaces it.
    ComPtr<IMemAllocator> next;
    ASSERT_EQ(S_OK, input->GetAllocator(next.Put()));
    // offered is still held here, so its address cannot have been reused, and a different pointer
    // does mean a different allocator.
    EXPECT_NE(offered, next);
    EXPECT_EQ(S_OK, input->NotifyAllocator(standard.Get(), FALSE));
    ComPtr<IMemAllocator> told;
    ASSERT_EQ(S_OK, input->GetAllocator(told.Put()));
    EXPECT_EQ(standard, told);
    EXPECT_EQ(0u, upstreamRef.Detach()->Release());
}

} // namespace

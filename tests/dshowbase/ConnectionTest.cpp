// CBaseFilter, CBaseOutputPin and CBaseInputPin linked in Wine's filter graph
// manager: what a pin proposes and accepts, the allocator, the states.
#include <gtest/gtest.h>

#include "ComTesting.h"
#include <vfwmsgs.h>

#include "CBaseFilter.h"
#include "CBasePin.h"
#include "ExpectInterfaces.h"
#include "MediaType.h"
#include "PassThroughFilter.h"
#include "RecordingSinkFilter.h"

namespace {

// An input pin that takes no samples: it has no IMemInputPin.
class BareInputPin : public CBasePin {
public:
    BareInputPin(CBaseFilter* filter, CCritSec* lock)
        : CBasePin(L"BareInputPin", filter, lock, nullptr, L"Bare", PINDIR_INPUT)
    {
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() noexcept override { return S_OK; }
    // Takes every type, so when PeerMustTakeSamples sees the connection refused, the type can't be
    // the cause and only the missing sample interface is left.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) noexcept override { return S_OK; }
};

// The smallest filter that can own such a pin: one pin at index 0, and null for any other index.
class BareFilter : public CBaseFilter {
public:
    // The base class is constructed before lock_, so at that point it gets only the address of a
    // lock that does not exist yet. pin_ comes later and gets a finished one.
    BareFilter() : CBaseFilter(L"BareFilter", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
    int GetPinCount() noexcept override { return 1; }
    CBasePin* GetPin(int index) noexcept override { return index == 0 ? &pin_ : nullptr; }
    BareInputPin* Pin() { return &pin_; }

private:
    // Declared before pin_, which makes it exist when the pin is constructed and outlive the pin
    // on destruction. Swapping the two members would break both.
    CCritSec lock_;
    BareInputPin pin_;
};

class ConnectionTest : public ::testing::Test {
protected:
    // Each filter is held twice, once by the graph and once by the fixture's own reference, so it
    // outlives the graph and its final count can be checked in TearDown.
    void SetUp() override
    {
        graph_ = MakeGraph();
        ASSERT_TRUE(graph_);
        filter_ = new PassThroughFilter;
        // A new filter starts with a count of zero, so the reference must be added here, not
        // adopted. Adopting it would leave the count one short at the last Release.
        filterRef_ = ComPtr<IBaseFilter>(filter_, kAddRef);
        sink_ = new RecordingSinkFilter;
        sinkRef_ = ComPtr<IBaseFilter>(sink_, kAddRef);
        ASSERT_EQ(S_OK, graph_->AddFilter(filter_, L"filter"));
        ASSERT_EQ(S_OK, graph_->AddFilter(sink_, L"sink"));
    }
    // The order matters. A pin refuses to disconnect while its filter is active, so both filters
    // are stopped before the graph lets go of them. After that the fixture's references must be
    // the last ones.
    void TearDown() override
    {
        filter_->Stop();
        sink_->Stop();
        graph_.Reset(); // removes and releases both filters
        // Detach hands the pointer over without releasing it, so this Release is the final one and
        // its return value can be checked. Anything but 0 means that a test or a pin kept a
        // reference to the filter.
        EXPECT_EQ(0u, filterRef_.Detach()->Release());
        EXPECT_EQ(0u, sinkRef_.Detach()->Release());
    }

    IPin* Out() { return filter_->Output(); }
    IPin* SinkIn() { return sink_->Input(); }

    ComPtr<IGraphBuilder> graph_;
    // Plain pointers, used to reach members that the interfaces do not have. The lifetime is held
    // by filterRef_ and sinkRef_, so these must not be used after the two Release calls in
    // TearDown.
    PassThroughFilter* filter_ = nullptr;
    RecordingSinkFilter* sink_ = nullptr;
    ComPtr<IBaseFilter> filterRef_, sinkRef_;
};

TEST_F(ConnectionTest, FilterFacesPinsAndInfo)
{
    FILTER_INFO info = {};
    ASSERT_EQ(S_OK, filter_->QueryFilterInfo(&info));
    // QueryFilterInfo hands out the graph with a reference already added. Adopting it gives that
    // reference back at the end of the test; without this the graph would leak.
    ComPtr<IFilterGraph> joined(info.pGraph, kAdoptRef);
    EXPECT_STREQ(L"filter", info.achName);
    // graph_ is held as IGraphBuilder, while the filter reports IFilterGraph. Both sides are
    // brought to the same interface before the pointers are compared.
    ComPtr<IFilterGraph> ours;
    graph_.As(IID_IFilterGraph, ours);
    EXPECT_EQ(ours, joined);

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, filter_->EnumPins(pins.Put()));
    IPin* got[3] = {};
    ULONG fetched = 0;
    // Three pins are asked for and the filter has two, so the call succeeds only in part: S_FALSE,
    // with fetched at 2 and the third slot unused.
    EXPECT_EQ(S_FALSE, pins->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    // Next adds a reference to each pin it returns, so the two are adopted here and released with
    // the test.
    ComPtr<IPin> first(got[0], kAdoptRef), second(got[1], kAdoptRef);
    EXPECT_EQ(static_cast<IPin*>(filter_->Input()), first.Get());
    EXPECT_EQ(Out(), second.Get());
    EXPECT_EQ(S_OK, pins->Reset());
    EXPECT_EQ(S_OK, pins->Skip(1));
    ComPtr<IEnumPins> clone;
    // The clone takes over the position as well as the list. After Reset and Skip(1) both
    // enumerators stand at the second pin, so the clone's first answer is the output pin.
    ASSERT_EQ(S_OK, pins->Clone(clone.Put()));
    ComPtr<IPin> next;
    EXPECT_EQ(S_OK, clone->Next(1, next.Put(), nullptr));
    EXPECT_EQ(Out(), next.Get());
    // Reading from the clone did not move the original, which still has one pin left. Skipping two
    // therefore runs past the end and gives S_FALSE.
    EXPECT_EQ(S_FALSE, pins->Skip(2));

    ComPtr<IPin> found;
    EXPECT_EQ(S_OK, filter_->FindPin(L"Out", found.Put()));
    EXPECT_EQ(Out(), found.Get());
    EXPECT_EQ(VFW_E_NOT_FOUND, filter_->FindPin(L"Missing", found.Put()));

    // A filter and its pins are separate COM objects: the filter must not answer for IPin, nor the
    // pin below for IBaseFilter.
    ExpectInterfaces(filterRef_.Get(), {{&IID_IMediaFilter, "IMediaFilter", true}, {&IID_IPin, "IPin", false}});
    // An output pin takes no samples.
    ExpectInterfaces(Out(), {{&IID_IPin, "IPin", true},
                             {&IID_IMemInputPin, "IMemInputPin", false},
                             {&IID_IBaseFilter, "IBaseFilter", false}});
}

TEST_F(ConnectionTest, FullySpecifiedTypeIsTheOnlyOneTried)
{
    FloatAudioType audio(2);
    sink_->proposals.push_back(FloatAudioType(1).Type()); // never tried: the caller chose
    // The pushed copy still points at the format block of a temporary that is gone by now. Pointer
    // and length are both cleared, so nothing can read through it.
    sink_->proposals.back().pbFormat = nullptr;
    sink_->proposals.back().cbFormat = 0;
    ASSERT_EQ(S_OK, Out()->Connect(SinkIn(), audio.Get()));
    ASSERT_EQ(1u, sink_->connectionTypes.size());
    // 18 is the size of a WAVEFORMATEX. The sink's own proposal has a length of 0, so this shows
    // that the type the sink saw was the caller's.
    EXPECT_EQ(18u, sink_->connectionTypes[0].cbFormat);

    ComPtr<IPin> peer;
    ASSERT_EQ(S_OK, Out()->ConnectedTo(peer.Put()));
    EXPECT_EQ(SinkIn(), peer.Get());
    ASSERT_EQ(S_OK, SinkIn()->ConnectedTo(peer.Put()));
    EXPECT_EQ(Out(), peer.Get());
    // ConnectionMediaType fills in a copy with a format block of its own, which the caller has to
    // free. Its two channels again tell the caller's type from the one-channel proposal.
    AM_MEDIA_TYPE current = {};
    ASSERT_EQ(S_OK, SinkIn()->ConnectionMediaType(&current));
    EXPECT_EQ(2, reinterpret_cast<WAVEFORMATEX*>(current.pbFormat)->nChannels);
    FreeMediaType(current);
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, Out()->Connect(SinkIn(), audio.Get()));
}

TEST_F(ConnectionTest, PartialTypeTakesThePeersMatchingProposal)
{
    // Three proposals, of which one fits the partial type: video fails on the major type, the PCM
    // stream agrees on the major type but fails on the subtype, and the float stream matches both.
    AM_MEDIA_TYPE video = {};
    video.majortype = MEDIATYPE_Video;
    video.formattype = FORMAT_VideoInfo;
    AM_MEDIA_TYPE audioStream = {};
    audioStream.majortype = MEDIATYPE_Audio;
    audioStream.subtype = MEDIASUBTYPE_PCM;
    audioStream.formattype = FORMAT_WaveFormatEx;
    AM_MEDIA_TYPE audioOther = audioStream;
    audioOther.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    sink_->proposals = {video, audioStream, audioOther};

    // With no format type this is not fully specified, so Connect can't use it as it stands. It
    // serves as a filter over what the peer proposes, and its null fields match anything.
    AM_MEDIA_TYPE partial = {};
    partial.majortype = MEDIATYPE_Audio;
    partial.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    ASSERT_EQ(S_OK, Out()->Connect(SinkIn(), &partial));
    ASSERT_EQ(1u, sink_->connectionTypes.size()) << "types that do not fit are not offered";
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_IEEE_FLOAT, sink_->connectionTypes[0].subtype));
}

TEST_F(ConnectionTest, RefusedTypeLeavesBothSidesUnconnected)
{
    // The stereo type has a sample size other than 8, so this predicate turns it down. The refusal
    // comes from the peer, after the output pin has already begun to connect.
    sink_->accepts = [](const AM_MEDIA_TYPE& type) { return type.lSampleSize == 8; };
    FloatAudioType audio(2);
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, Out()->Connect(SinkIn(), audio.Get()));
    ComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, Out()->ConnectedTo(peer.Put()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, SinkIn()->ConnectedTo(peer.Put()));
    // A failed attempt has to be undone completely: no peer, no allocator and no stored type.
    // Disconnect then finds nothing to do and answers S_FALSE, which is not an error.
    EXPECT_EQ(nullptr, filter_->Output()->Allocator());
    AM_MEDIA_TYPE current = {};
    EXPECT_EQ(VFW_E_NOT_CONNECTED, Out()->ConnectionMediaType(&current));
    EXPECT_EQ(S_FALSE, Out()->Disconnect());
}

TEST_F(ConnectionTest, PeerMustTakeSamples)
{
    auto* bare = new BareFilter;
    ComPtr<IBaseFilter> bareRef(bare, kAddRef);
    FloatAudioType audio(2);
    // The peer is an input pin and accepts the type, so the attempt gets as far as asking for its
    // sample interface, fails there and is rolled back on both sides.
    EXPECT_EQ(E_NOINTERFACE, Out()->Connect(bare->Pin(), audio.Get()));
    EXPECT_FALSE(filter_->Output()->IsConnected());
    EXPECT_FALSE(bare->Pin()->IsConnected());
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, Out()->Connect(filter_->Output(), audio.Get()));
    // Only bareRef is left. A failed Connect that kept its reference to the peer would show up
    // here as 2.
    EXPECT_EQ(1u, RefCount(bare));
}

TEST_F(ConnectionTest, AllocatorIsCommittedOnlyWhileActive)
{
    FloatAudioType audio(2);
    ASSERT_EQ(S_OK, Out()->Connect(SinkIn(), audio.Get()));
    IMemAllocator* allocator = filter_->Output()->Allocator();
    ASSERT_NE(nullptr, allocator);
    // One allocator serves the link: the output pin and the input pin must hold the same object,
    // or samples would come from a pool the other side does not know.
    EXPECT_EQ(sink_->Input()->Allocator(), allocator);
    ALLOCATOR_PROPERTIES props = {};
    allocator->GetProperties(&props);
    // One buffer of 8192 bytes is what PassThroughFilter asks for while its bufferBytes is left
    // alone.
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(8192, props.cbBuffer);
    EXPECT_GE(props.cbAlign, 1);

    IMediaSample* sample = nullptr;
    // An allocator that is not committed answers at once, even with no flags set, where a
    // committed one with all its buffers out would wait.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, filter_->Pause());
    ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    // The only buffer goes straight back, so it is not outstanding when Stop decommits the
    // allocator.
    sample->Release();
    // Pausing made the filter active, and the link may not be cut under it. The same call succeeds
    // once Stop has returned.
    EXPECT_EQ(VFW_E_NOT_STOPPED, Out()->Disconnect());
    ASSERT_EQ(S_OK, filter_->Stop());
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    EXPECT_EQ(S_OK, Out()->Disconnect());
    EXPECT_EQ(nullptr, filter_->Output()->Allocator());
}

TEST_F(ConnectionTest, ConnectionNeedsAStoppedFilter)
{
    FloatAudioType audio(2);
    // First the peer is running while the connecting filter is stopped, then the other way round.
    // Each side must refuse on account of its own state.
    ASSERT_EQ(S_OK, sink_->Run(0));
    EXPECT_EQ(VFW_E_NOT_STOPPED, Out()->Connect(SinkIn(), audio.Get())) << "the peer refuses";
    sink_->Stop();
    ASSERT_EQ(S_OK, filter_->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, Out()->Connect(SinkIn(), audio.Get()));
    FILTER_STATE state;
    EXPECT_EQ(S_OK, filter_->GetState(0, &state));
    // The refused Connect must not have changed the state of the filter.
    EXPECT_EQ(State_Paused, state);
}

// The checks the input pin makes before any derived pin sees a sample.
TEST_F(ConnectionTest, ReceiveChecksStateAndSample)
{
    FloatAudioType audio(2);
    ASSERT_EQ(S_OK, Out()->Connect(SinkIn(), audio.Get()));
    IMemAllocator* allocator = filter_->Output()->Allocator();
    // The upstream filter is never started here, so the allocator is committed by hand to get a
    // sample, which is then passed straight to the input pin.
    ASSERT_EQ(S_OK, allocator->Commit());
    IMediaSample* raw = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&raw, nullptr, nullptr, 0));
    ComPtr<IMediaSample> sample(raw, kAdoptRef);
    RecordingInputPin* in = sink_->Input();

    EXPECT_EQ(E_POINTER, in->Receive(nullptr));
    EXPECT_EQ(VFW_E_WRONG_STATE, in->Receive(sample.Get())) << "stopped";
    ASSERT_EQ(S_OK, sink_->Run(0));
    EXPECT_EQ(S_OK, in->Receive(sample.Get()));
    in->BeginFlush();
    EXPECT_EQ(S_FALSE, in->Receive(sample.Get())) << "flushing";
    in->EndFlush();
    // Set only after the connection was made, so from here on it decides about type changes
    // carried by samples, not about the link itself.
    sink_->accepts = [](const AM_MEDIA_TYPE& type) { return IsEqualGUID(type.majortype, MEDIATYPE_Audio); };
    AM_MEDIA_TYPE video = {};
    video.majortype = MEDIATYPE_Video;
    sample->SetMediaType(&video);
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, in->Receive(sample.Get())) << "a type change the pin refuses";
    sample->SetMediaType(&audio.Type());
    EXPECT_EQ(S_OK, in->Receive(sample.Get()));
    // The pin keeps the properties of the sample it took last, and the flag there tells a derived
    // pin that the format changed with this sample.
    EXPECT_TRUE(in->SampleProps().dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    // Of the six calls so far two got through: the plain sample and the one with the audio type.
    // The null, stopped, flushing and refused ones never reached the recorder.
    EXPECT_EQ(2u, sink_->received.size());

    LONG processed = -1;
    IMediaSample* batch[2] = {sample.Get(), sample.Get()};
    EXPECT_EQ(S_OK, in->ReceiveMultiple(batch, 2, &processed));
    EXPECT_EQ(2, processed);
    sink_->Stop();
    // The sample goes back before the decommit, so no buffer is left out. The allocator is a plain
    // pointer here, kept alive by the connection, which lasts until TearDown.
    sample.Reset();
    allocator->Decommit();
}

TEST_F(ConnectionTest, ReceiveCanBlockFollowsDownstream)
{
    // A sink with nothing after it may block; a filter passes on its peer's answer.
    EXPECT_EQ(S_OK, sink_->Input()->ReceiveCanBlock());
    // Only the filter's output is connected. That is enough, since the answer of its input pin
    // depends on what lies downstream.
    FloatAudioType audio(2);
    ASSERT_EQ(S_OK, Out()->Connect(SinkIn(), audio.Get()));
    EXPECT_EQ(S_OK, filter_->Input()->ReceiveCanBlock());
}

} // namespace

// SourceFilter and its output pin in Wine's filter graph manager, linked to a
// recording peer built on our base classes.
#include <gtest/gtest.h>

#include "ComTesting.h"
#include <vfwmsgs.h>

#include <vector>

#include "ExpectInterfaces.h"
#include "MediaType.h"
#include "RecordingSinkFilter.h"
#include "ShortAllocator.h"
#include "endpoints/SourceFilter.h"

namespace {

// Puts a source and a recording sink into a graph for each test, not yet linked. Tests link the
// pins directly or through ConnectAndRun, then push blocks with DeliverBlock and read what the
// sink recorded. TearDown undoes this in a fixed order and fails if either filter still has a
// reference it should not have.
class SourceFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starting from a failure code proves that Create itself wrote the S_OK.
        HRESULT hr = E_FAIL;
        source_ = SourceFilter::Create(nullptr, &hr);
        ASSERT_NE(nullptr, source_);
        EXPECT_EQ(S_OK, hr);
        // The fixture's own references let both filters outlive the graph, so TearDown can read
        // their counts and see the last Release return 0.
        sourceRef_ = ComPtr<IBaseFilter>(source_, kAddRef);
        sink_ = new RecordingSinkFilter;
        sinkRef_ = ComPtr<IBaseFilter>(sink_, kAddRef);
        graph_ = MakeGraph();
        ASSERT_TRUE(graph_);
        ASSERT_EQ(S_OK, graph_->AddFilter(source_, L"source"));
        ASSERT_EQ(S_OK, graph_->AddFilter(sink_, L"sink"));
        ASSERT_EQ(S_OK, source_->FindPin(L"1", out_.Put()));
        ASSERT_EQ(S_OK, sink_->FindPin(L"In", in_.Put()));
        ASSERT_EQ(S_OK, in_.As(IID_IMemInputPin, receiver_));
    }

    void TearDown() override
    {
        sink_->Stop();
        // The source must let go of the receiver, and the fixture of its pins, before the counts
        // below can come down to 1.
        source_->SetReceiver(nullptr);
        receiver_.Reset();
        in_.Reset();
        out_.Reset();
        graph_->RemoveFilter(source_);
        graph_->RemoveFilter(sink_);
        graph_.Reset();
        sink_->keptSamples.clear();
        EXPECT_EQ(1u, RefCount(source_));
        EXPECT_EQ(1u, RefCount(sink_));
        // The raw pointers are cleared first because the releases below end both filters.
        source_ = nullptr;
        sink_ = nullptr;
        EXPECT_EQ(0u, sourceRef_.Detach()->Release());
        EXPECT_EQ(0u, sinkRef_.Detach()->Release());
    }

    // Links the pins with the given type, runs the sink and only then names it as the receiver,
    // which leaves the source ready for DeliverBlock. Calling it again needs both pins
    // disconnected first.
    void ConnectAndRun(const AM_MEDIA_TYPE* type)
    {
        ASSERT_EQ(S_OK, out_->Connect(in_.Get(), type));
        ASSERT_EQ(S_OK, sink_->Run(0));
        source_->SetReceiver(receiver_.Get());
    }

    // The raw pointers reach the methods of the concrete classes, while the ComPtrs below hold the
    // references.
    SourceFilter* source_ = nullptr;
    RecordingSinkFilter* sink_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_, sinkRef_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IPin> out_, in_;
    ComPtr<IMemInputPin> receiver_;
};

TEST_F(SourceFilterTest, FaceAndPin)
{
    ExpectInterfaces(sourceRef_.Get(), {{&IID_IUnknown, "IUnknown", true},
                                       {&IID_IBaseFilter, "IBaseFilter", true},
                                       {&IID_IMediaFilter, "IMediaFilter", true},
                                       {&IID_IPersist, "IPersist", true},
                                       {&IID_IPin, "IPin", false},
                                       {&IID_IMemInputPin, "IMemInputPin", false},
                                       {&IID_IMediaSample, "IMediaSample", false}});
    CLSID clsid;
    EXPECT_EQ(S_OK, source_->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, clsid));
    FILTER_INFO info = {};
    ASSERT_EQ(S_OK, source_->QueryFilterInfo(&info));
    EXPECT_STREQ(L"source", info.achName);
    // QueryFilterInfo hands out a counted graph pointer, so it is adopted without another AddRef
    // and released at the end of the test.
    ComPtr<IFilterGraph> joined(info.pGraph, kAdoptRef);
    EXPECT_NE(nullptr, joined.Get());

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, source_->EnumPins(pins.Put()));
    IPin* got[2] = {};
    ULONG fetched = 0;
    // Asking for two pins and getting S_FALSE with one fetched proves that the filter has exactly
    // one.
    EXPECT_EQ(S_FALSE, pins->Next(2, got, &fetched));
    ASSERT_EQ(1u, fetched);
    ComPtr<IPin> only(got[0], kAdoptRef);
    EXPECT_EQ(out_, only);
    PIN_INFO pinInfo = {};
    ASSERT_EQ(S_OK, out_->QueryPinInfo(&pinInfo));
    ComPtr<IBaseFilter> owner(pinInfo.pFilter, kAdoptRef);
    EXPECT_STREQ(L"Output", pinInfo.achName);
    EXPECT_EQ(PINDIR_OUTPUT, pinInfo.dir);
    EXPECT_EQ(sourceRef_, owner);
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, out_->QueryId(&id));
    EXPECT_STREQ(L"1", id);
    CoTaskMemFree(id);
    ComPtr<IPin> byName;
    // FindPin matches the pin's id, which is \"1\", and not its display name.
    EXPECT_EQ(VFW_E_NOT_FOUND, source_->FindPin(L"Output", byName.Put()));

    const AM_MEDIA_TYPE& recorded = source_->OutputPin()->ConnectionType();
    const AM_MEDIA_TYPE empty = {};
    // Before a first connection the recorded type is all zero bytes, so it has no format block.
    EXPECT_EQ(0, memcmp(&empty, &recorded, sizeof empty));
}

TEST_F(SourceFilterTest, AcceptsAnyTypeAndProposesNone)
{
    AM_MEDIA_TYPE video = {};
    video.majortype = MEDIATYPE_Video;
    FloatAudioType audio(2);
    // A video type without any format is accepted just like audio; the choice of type is left to
    // whoever connects the pins.
    EXPECT_EQ(S_OK, out_->QueryAccept(&video));
    EXPECT_EQ(S_OK, out_->QueryAccept(audio.Get()));
    SourceOutputPin* pin = source_->OutputPin();
    AM_MEDIA_TYPE proposal = {};
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, pin->GetMediaType(0, &proposal));
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, pin->GetMediaType(5, &proposal));
    // A negative index is a caller's error, unlike an index past the end of the empty list.
    EXPECT_EQ(E_INVALIDARG, pin->GetMediaType(-1, &proposal));
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, out_->EnumMediaTypes(types.Put()));
    AM_MEDIA_TYPE* first = nullptr;
    // Starting at 1 shows that Next writes the count even when it returns nothing.
    ULONG fetched = 1;
    EXPECT_EQ(S_FALSE, types->Next(1, &first, &fetched));
    EXPECT_EQ(0u, fetched);
    // Nothing to agree on without a type of the caller's.
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, out_->Connect(in_.Get(), nullptr));
    EXPECT_FALSE(source_->OutputPin()->IsConnected());
}

TEST_F(SourceFilterTest, ConnectsWithExactlyTheGivenTypeAndAgreesAnAllocator)
{
    FloatAudioType audio(2);
    ASSERT_EQ(S_OK, out_->Connect(in_.Get(), audio.Get()));
    ASSERT_EQ(1u, sink_->connectionTypes.size());
    const AM_MEDIA_TYPE& offered = sink_->connectionTypes[0];
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, offered.majortype));
    // The subtype arrives still empty, so the source passes the caller's type on without filling
    // in gaps.
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, offered.subtype));
    EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, offered.formattype));
    // The order counts: the type is settled first, then the sink is asked for its allocator, and
    // last it is told which one was chosen.
    EXPECT_EQ((std::vector<std::string>{"ReceiveConnection", "GetAllocator", "NotifyAllocator"}), sink_->calls);

    IMemAllocator* agreed = source_->OutputPin()->Allocator();
    ASSERT_NE(nullptr, agreed);
    EXPECT_EQ(sink_->Input()->Allocator(), agreed) << "the peer's own allocator is used";
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, agreed->GetProperties(&props));
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(8192, props.cbBuffer);
    IMediaSample* buffer = nullptr;
    // The connection only agrees the allocator's properties and does not commit it, so no buffer
    // can be had. The source's blocks travel in the caller's memory instead.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, agreed->GetBuffer(&buffer, nullptr, nullptr, 0));

    // The link's type is recorded for the samples; the base's record stays as made.
    const AM_MEDIA_TYPE& recorded = source_->OutputPin()->ConnectionType();
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, recorded.majortype));
    EXPECT_EQ(18u, recorded.cbFormat);
    // The recorded type points at the pin's own format structure, so that pointer is valid only as
    // long as the pin and must not be freed.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(&source_->OutputPin()->ConnectionFormat()), recorded.pbFormat);
    EXPECT_EQ(2, source_->OutputPin()->ConnectionFormat().nChannels);
    AM_MEDIA_TYPE reported = {};
    ASSERT_EQ(S_OK, out_->ConnectionMediaType(&reported));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, reported.majortype));
    EXPECT_TRUE(reported.bFixedSizeSamples);
    EXPECT_EQ(1u, reported.lSampleSize);
    EXPECT_EQ(0u, reported.cbFormat);
    // Only the contents are freed, since the structure itself is on the stack.
    FreeMediaType(reported);

    // A disconnection keeps the last type; the next link replaces it.
    EXPECT_EQ(S_OK, out_->Disconnect());
    EXPECT_EQ(S_OK, in_->Disconnect());
    EXPECT_EQ(2, source_->OutputPin()->ConnectionFormat().nChannels);
    FloatAudioType mono(1);
    ASSERT_EQ(S_OK, out_->Connect(in_.Get(), mono.Get()));
    EXPECT_EQ(1, source_->OutputPin()->ConnectionFormat().nChannels);
}

TEST_F(SourceFilterTest, FormatBlockIsRecordedAtEighteenBytes)
{
    struct Case {
        const char* name;
        ULONG cbFormat;
        ULONG recorded;
    };
    // A format block of any nonzero length is recorded at 18 bytes, the size of WAVEFORMATEX. 16
    // bytes stop just before cbSize, and 40 bytes lose everything after it. Without a block the
    // record has length 0 and a null pointer.
    const Case cases[] = {{"short", 16, 18}, {"exact", 18, 18}, {"long", 40, 18}, {"none", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE block[40];
        for (BYTE& b : block)
            b = 0xAB;
        AM_MEDIA_TYPE type = {};
        type.majortype = MEDIATYPE_Audio;
        type.formattype = FORMAT_WaveFormatEx;
        type.cbFormat = c.cbFormat;
        type.pbFormat = c.cbFormat ? block : nullptr;
        ASSERT_EQ(S_OK, out_->Connect(in_.Get(), &type));
        const AM_MEDIA_TYPE& recorded = source_->OutputPin()->ConnectionType();
        EXPECT_EQ(c.recorded, recorded.cbFormat);
        const WAVEFORMATEX& format = source_->OutputPin()->ConnectionFormat();
        if (c.recorded) {
            EXPECT_EQ(reinterpret_cast<const BYTE*>(&format), recorded.pbFormat);
            EXPECT_EQ(0xABAB, format.wFormatTag);
            // The 18-byte and 40-byte blocks carry 0xABAB in this field, so the 0 shows that it is
            // set by the pin and not copied.
            EXPECT_EQ(0u, format.cbSize) << "no extension is kept";
        } else {
            EXPECT_EQ(nullptr, recorded.pbFormat);
        }
        out_->Disconnect();
        in_->Disconnect();
    }
}

TEST_F(SourceFilterTest, DeliverBlockWrapsTheCallersValues)
{
    struct Case {
        WORD channels;
        int32_t frames;
        LONG bytes;
    };
    // The byte count is channels times frames times 4 bytes per float, so 2 * 256 * 4 = 2048 and 1
    // * 1 * 4 = 4. Zero frames still reach the sink, as a sample of length 0.
    const Case cases[] = {{2, 256, 2048}, {2, 0, 0}, {1, 256, 1024}, {1, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.frames << " frames");
        FloatAudioType audio(c.channels);
        ConnectAndRun(audio.Get());
        std::vector<float> values(512);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = 0.25f * static_cast<float>(i);
        sink_->received.clear();

        EXPECT_EQ(S_OK, source_->DeliverBlock(values.data(), c.frames));
        ASSERT_EQ(1u, sink_->received.size());
        const ReceivedSample& seen = sink_->received[0];
        EXPECT_EQ(c.bytes, seen.size);
        EXPECT_EQ(c.bytes, seen.actualLength);
        // The sink must see the address of the caller's values, which proves that the block is
        // wrapped and not copied.
        EXPECT_EQ(reinterpret_cast<BYTE*>(values.data()), seen.pointer);
        // Dividing the bytes by 4 gives the number of floats again, so the sink must have read
        // exactly the block's part of the 512 values.
        EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + c.bytes / 4), seen.values);
        EXPECT_EQ(S_OK, seen.typeResult);
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, seen.type.majortype));
        ASSERT_EQ(18u, seen.format.size());
        EXPECT_EQ(c.channels, reinterpret_cast<const WAVEFORMATEX*>(seen.format.data())->nChannels);
        EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, seen.timeResult);

        // The junk address must be replaced by null. The sample is detached once the delivery
        // returns, because the caller's block may not live any longer.
        BYTE* pointer = reinterpret_cast<BYTE*>(1);
        source_->Sample()->GetPointer(&pointer);
        EXPECT_EQ(nullptr, pointer) << "the sample lets go of the block";
        EXPECT_EQ(0, source_->Sample()->GetSize());

        // The link is undone on both sides so that the next case can connect with its own channel
        // count.
        sink_->Stop();
        out_->Disconnect();
        in_->Disconnect();
    }
}

TEST_F(SourceFilterTest, EverySampleCarriesTheLinksType)
{
    FloatAudioType audio(2);
    ConnectAndRun(audio.Get());
    // A receiver that drops the type from the sample it was given.
    sink_->onReceive = [](IMediaSample* sample) { sample->SetMediaType(nullptr); };
    float values[8] = {};
    source_->DeliverBlock(values, 2);
    // The first delivery ended with the sink removing the type, so this one arrives with a type
    // only if the source sets it again.
    source_->DeliverBlock(values, 2);
    ASSERT_EQ(2u, sink_->received.size());
    EXPECT_EQ(S_OK, sink_->received[1].typeResult);
    EXPECT_EQ(sink_->received[0].sample, sink_->received[1].sample) << "one sample serves every block";
}

TEST_F(SourceFilterTest, RefusedDeliveriesCallNothing)
{
    FloatAudioType audio(2);
    ConnectAndRun(audio.Get());
    float values[8] = {};
    source_->SetReceiver(nullptr);
    // Without a receiver the block is dropped and the call still counts as a success, unlike the
    // bad arguments below.
    EXPECT_EQ(S_OK, source_->DeliverBlock(values, 2));
    source_->SetReceiver(receiver_.Get());
    EXPECT_EQ(E_INVALIDARG, source_->DeliverBlock(values, -1));
    // At 8 bytes per stereo frame this count comes to about 17 billion bytes, far beyond a 32-bit
    // length, so it has to be refused before the product is used.
    EXPECT_EQ(E_INVALIDARG, source_->DeliverBlock(values, 0x7FFFFFFF));
    EXPECT_EQ(E_POINTER, source_->DeliverBlock(nullptr, 2));
    EXPECT_TRUE(sink_->received.empty());
    // A null pointer is refused only when there are frames to read. With zero frames it is
    // delivered as an empty sample, the single one the sink receives in this test.
    EXPECT_EQ(S_OK, source_->DeliverBlock(nullptr, 0));
    EXPECT_EQ(1u, sink_->received.size());
}

TEST_F(SourceFilterTest, SampleKeptByTheReceiverOutlivesTheFilter)
{
    FloatAudioType audio(2);
    ConnectAndRun(audio.Get());
    sink_->keepSamples = true;
    float values[4] = {};
    source_->DeliverBlock(values, 2);
    ASSERT_EQ(1u, sink_->keptSamples.size());
    // The copy takes its own reference before the sink's list is cleared, so the sample stays held
    // throughout.
    ComPtr<IMediaSample> kept = sink_->keptSamples[0];
    sink_->keptSamples.clear();
    EXPECT_EQ(2u, RefCount(kept.Get())) << "the filter's and ours";
    sink_->Stop();
    out_->Disconnect();
    in_->Disconnect();
    // Ending the filter here, before TearDown, leaves our reference the last.
    receiver_.Reset();
    in_.Reset();
    out_.Reset();
    graph_->RemoveFilter(source_);
    EXPECT_EQ(1u, RefCount(source_));
    source_ = nullptr;
    // Ending the filter gives up its reference to the sample, which leaves ours as the last, so
    // the next Release must return 0.
    EXPECT_EQ(0u, sourceRef_.Detach()->Release());
    EXPECT_EQ(0u, kept.Detach()->Release());
    // TearDown still checks the sink.
    HRESULT hr = E_FAIL;
    // A new source takes the place of the ended one, because TearDown calls methods on source_ and
    // expects a count of 1. It never joins the graph.
    source_ = SourceFilter::Create(nullptr, &hr);
    sourceRef_ = ComPtr<IBaseFilter>(source_, kAddRef);
}

TEST_F(SourceFilterTest, PeerWithoutAllocatorGetsAMemoryAllocator)
{
    // Makes the sink fail when it is asked for an allocator, so the source has to create one and
    // report it to the sink.
    sink_->allocatorFailure = VFW_E_NO_ALLOCATOR;
    FloatAudioType audio(2);
    ASSERT_EQ(S_OK, out_->Connect(in_.Get(), audio.Get()));
    ASSERT_NE(nullptr, sink_->Input()->Allocator()) << "told of the one made for it";
    EXPECT_EQ(source_->OutputPin()->Allocator(), sink_->Input()->Allocator());
    ALLOCATOR_PROPERTIES props = {};
    sink_->Input()->Allocator()->GetProperties(&props);
    EXPECT_EQ(8192, props.cbBuffer);
}

TEST_F(SourceFilterTest, AllocatorGrantingLessFailsTheConnection)
{
    // Both the peer's allocator and the one made from CLSID_MemoryAllocator
    // grant only 4096 bytes.
    ComPtr<IMemAllocator> innerOffered = MakeMemoryAllocator();
    ComPtr<IMemAllocator> innerMade = MakeMemoryAllocator();
    ASSERT_TRUE(innerOffered && innerMade);
    // The wrappers stand in front of real allocators and grant 4096 bytes, half of the 8192 the
    // source asks for.
    auto* offered = new ShortAllocator(innerOffered, 4096);
    auto* made = new ShortAllocator(innerMade, 4096);
    sink_->offeredAllocator = ComPtr<IMemAllocator>(offered, kAddRef);
    ComPtr<IMemAllocator> madeRef(made, kAddRef);
    SingleAllocatorFactory factory(made);
    DWORD cookie = 0;
    // While this registration lasts, creating CLSID_MemoryAllocator in this process goes through
    // the factory and yields the short allocator.
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_MemoryAllocator, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &cookie));

    FloatAudioType audio(2);
    EXPECT_EQ(E_FAIL, out_->Connect(in_.Get(), audio.Get()));
    // The factory is a local object, so the registration has to be revoked before it goes out of
    // scope. It also must not reach later tests.
    CoRevokeClassObject(cookie);
    // Each allocator was asked exactly once: the sink's own first, then the created one, and only
    // after both fell short did the connection fail.
    EXPECT_EQ(1, offered->setPropertiesCalls);
    EXPECT_EQ(1, made->setPropertiesCalls);
    EXPECT_FALSE(source_->OutputPin()->IsConnected());
    ComPtr<IPin> peer;
    // The sink had already accepted the connection when the allocators failed, so its side must
    // have been undone as well.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, in_->ConnectedTo(peer.Put()));
    EXPECT_EQ(nullptr, source_->OutputPin()->Allocator());
    sink_->offeredAllocator.Reset();
    // Only the test's own reference to the created allocator is left, so neither the failed
    // connection nor the factory kept one.
    EXPECT_EQ(1u, RefCount(madeRef.Get()));
}

} // namespace
